# The sink's printf-style format must be checked by the compiler: a message
# whose argument does not match its format has to draw a format warning.
add_test(NAME log.format_checked_by_compiler
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -Wformat -I${PROJECT_SOURCE_DIR}/src
          ${area_dir}/misformatted_message.cpp)
set_tests_properties(log.format_checked_by_compiler PROPERTIES PASS_REGULAR_EXPRESSION "\\[-Wformat")
