# The viewer's test runs the built ravkacap-viewer under a virtual display
# that it starts itself (xvfb-run).
add_dependencies(${area}_tests ravkacap_viewer)
target_compile_definitions(${area}_tests PRIVATE RAVKACAP_VIEWER_PATH="$<TARGET_FILE:ravkacap_viewer>")
