# The replay tests write PNG frames where the simulator can read them: it
# finds libpng the same way.
find_package(PNG QUIET)
if(PNG_FOUND)
  target_link_libraries(${area}_tests PRIVATE PNG::PNG)
  target_compile_definitions(${area}_tests PRIVATE TEST_HAVE_PNG=1)
endif()

# The synthetic source tests reach the simulator's own internals.
target_include_directories(${area}_tests PRIVATE ${PROJECT_SOURCE_DIR}/sensorcore)

# The environment reader is hidden in the shared simulator; its tests compile
# their own copy, which reads the same variables.
target_sources(${area}_tests PRIVATE ${PROJECT_SOURCE_DIR}/sensorcore/environment_config.cpp)
# Its messages are escaped by the rule of imagefiles/printable_text.h.
target_link_libraries(${area}_tests PRIVATE ravkacap_image_files)
