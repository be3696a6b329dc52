# The tool's tests run the built ravkacap as a child process, and check the
# handshake against the build's own settings. libpng comes with
# ravkacap_image_files; the image operations are also run in process.
target_sources(${area}_tests PRIVATE ${area_dir}/tool_runner.cpp)
target_link_libraries(${area}_tests PRIVATE ravkacap_image_files ravkacap_image_operations)
add_dependencies(${area}_tests ravkacap_tool)
target_compile_definitions(${area}_tests PRIVATE
  RAVKACAP_TOOL_PATH="$<TARGET_FILE:ravkacap_tool>" RAVKACAP_CORE_PATH="$<TARGET_FILE:mvsensorcore>")
target_link_libraries(${area}_tests PRIVATE ravkacap_handshake_settings)
# JSON output is parsed back with the library that writes it.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${area}_tests PRIVATE nlohmann_json::nlohmann_json)
# The reliability tests craft PNG chunks with zlib's CRC and deflate.
find_package(ZLIB REQUIRED)
target_link_libraries(${area}_tests PRIVATE ZLIB::ZLIB)
# The installed tool without the sensor core or the library: what still works
# and what a device command says.
add_test(NAME tools.library_loading
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_library_loading.sh ${PROJECT_BINARY_DIR})
# The truth reader is also run in process, on stand-in truth functions.
target_link_libraries(${area}_tests PRIVATE ravkacap_simulator_truth)
