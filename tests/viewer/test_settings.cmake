# The viewer's test runs the built ravkacap-viewer under a virtual display
# that it starts itself (xvfb-run), and traces its recordings with the tool.
add_dependencies(${area}_tests ravkacap_viewer)
target_compile_definitions(${area}_tests PRIVATE RAVKACAP_VIEWER_PATH="$<TARGET_FILE:ravkacap_viewer>")
if(TARGET ravkacap_tool)
  add_dependencies(${area}_tests ravkacap_tool)
  target_compile_definitions(${area}_tests PRIVATE RAVKACAP_TOOL_PATH="$<TARGET_FILE:ravkacap_tool>")
endif()
