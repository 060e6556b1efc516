# Shared helpers for the project's targets.

# yexa_add_tool(NAME SOURCES src... LIBS lib...)
# A tool is one driver source unit (plus the units the tool owns) linked
# against the platform libraries it needs. Tools are installed to bin/.
function(yexa_add_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  foreach(src IN LISTS T_SOURCES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      # A missing unit is a broken checkout, not a smaller product.
      message(FATAL_ERROR "Tool ${name}: source file ${CMAKE_CURRENT_SOURCE_DIR}/${src} is missing")
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# yexa_add_gtest(NAME SOURCES src... LIBS lib...)
# One GoogleTest program; every case becomes its own CTest test so that
# `ctest -j` spreads them over the cores.
function(yexa_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE yexa_test_support GTest::gtest GTest::gtest_main ${T_LIBS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
