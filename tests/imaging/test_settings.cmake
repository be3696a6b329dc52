# The routines' tests once more with every kernel on its baseline path: the
# plain run above takes the widest path the processor has.
target_sources(${area}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/common/forced_kernel_path.cpp)
gtest_discover_tests(${area}_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX baseline.
  PROPERTIES ENVIRONMENT RAVKACAP_TEST_KERNEL_PATH=baseline)
