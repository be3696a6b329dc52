# The routines' tests once more with every kernel on its baseline path and
# once on AVX2: the plain run above takes the widest path the processor has
# (AVX-512 where it runs it), and a path the processor lacks runs as the
# baseline.
target_sources(${area}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/common/forced_kernel_path.cpp)
gtest_discover_tests(${area}_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX baseline.
  PROPERTIES ENVIRONMENT RAVKACAP_TEST_KERNEL_PATH=baseline)
gtest_discover_tests(${area}_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX avx2.
  PROPERTIES ENVIRONMENT RAVKACAP_TEST_KERNEL_PATH=avx2)
