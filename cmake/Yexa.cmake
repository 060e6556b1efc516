# Shared helpers for the project's targets.

include(CheckLinkerFlag)
# lld drops a library from the tools' needed list when section garbage
# collection removed every use of it (GNU ld keeps it, e.g. libm for code of
# the C++ runtime that no tool calls): one library less to load at start.
check_linker_flag(CXX -fuse-ld=lld YEXA_HAVE_LLD)

# The platform libraries by the names the project's CMake files use; the
# project's own programs link their archives (see platform/CMakeLists.txt).
set(YEXA_PLATFORM_LIBRARIES yexa-2.0 yobject-2.0 ymodule-2.0 yio-2.0)

# yexa_internal_libs(OUT lib...): LIBS with each platform library replaced
# by its archive.
function(yexa_internal_libs out)
  set(libs)
  foreach(lib IN LISTS ARGN)
    if(lib IN_LIST YEXA_PLATFORM_LIBRARIES)
      list(APPEND libs ${lib}-static)
    else()
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# yexa_add_tool(NAME SOURCES src... LIBS lib... [SHARED])
# A tool is one driver source unit (plus the units the tool owns) linked
# against the platform libraries it needs, installed to bin/. A tool starts
# as fast as a C program: it links the platform's archives and the C++
# runtime statically and drops unused sections, so that the loader maps
# nothing but the C library and what the command itself uses.
# SHARED is for the tools whose job is code loaded into them (modules built
# against the shared libraries, which must see the same copy): they link the
# shared libraries, found relative to the program once installed.
function(yexa_add_tool name)
  cmake_parse_arguments(T "SHARED" "" "SOURCES;LIBS" ${ARGN})
  foreach(src IN LISTS T_SOURCES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      message(FATAL_ERROR "tool ${name}: source file ${where} is missing")
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(T_SHARED OR YEXA_TOOL_LINKING STREQUAL "SHARED")
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    if(T_SHARED)
      # Every library named stays loaded, used by the tool or not: a module
      # that needs one (and has no search path of its own) finds this copy.
      target_link_options(${name} PRIVATE -Wl,--no-as-needed)
    endif()
  else()
    yexa_internal_libs(libs ${T_LIBS})
    target_link_libraries(${name} PRIVATE ${libs})
    yexa_link_standalone(${name})
  endif()
  install(TARGETS ${name} EXPORT YexaTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# yexa_link_standalone(TARGET): the C++ runtime linked in, unused code and
# data left out. The sanitizer runtimes need the shared C++ runtime.
# YEXA_TOOL_LINKING stops at an earlier step, to measure what each gives
# (bench/startup.sh).
function(yexa_link_standalone target)
  if(YEXA_TOOL_LINKING STREQUAL "ARCHIVES")
    return()
  endif()
  if(NOT YEXA_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(YEXA_TOOL_LINKING STREQUAL "RUNTIME")
    return()
  endif()
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(YEXA_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# yexa_add_gtest(NAME SOURCES src... LIBS lib... [SHARED])
# One GoogleTest program; every case becomes its own CTest test so that
# `ctest -j` spreads them over the cores. Tests link the archives; SHARED
# tests (of code that loads modules built against the shared libraries)
# link the shared libraries.
function(yexa_add_gtest name)
  cmake_parse_arguments(T "SHARED" "" "SOURCES;LIBS" ${ARGN})
  if(T_SHARED)
    set(libs ${T_LIBS})
  else()
    yexa_internal_libs(libs ${T_LIBS})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE yexa_test_support GTest::gtest GTest::gtest_main ${libs})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# yexa_check_platform_links(DIR): stops the configure step when a program
# below DIR links a platform library both ways (e.g. yexa-2.0 directly and
# yexa-2.0-static through yvdb-builder): it would hold two copies of the
# library's state. Run once, after every folder was added.
function(yexa_check_platform_links dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY")
      continue()
    endif()
    _yexa_link_closure(${t} closure)
    foreach(lib IN LISTS YEXA_PLATFORM_LIBRARIES)
      if(lib IN_LIST closure AND ${lib}-static IN_LIST closure)
        message(FATAL_ERROR "${t} links both ${lib} and ${lib}-static: use one (yexa_add_gtest and "
                            "yexa_add_tool map platform libraries to the archives)")
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    yexa_check_platform_links(${sub})
  endforeach()
endfunction()

# _yexa_link_closure(TARGET OUT): the targets TARGET links, directly or
# through the link interfaces of what it links.
function(_yexa_link_closure target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  while(pending)
    list(POP_FRONT pending lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(next ${lib} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND pending ${next})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
