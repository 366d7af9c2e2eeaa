# One place that says how a Norv target is built.

set(NORV_WARNINGS -Wall -Wextra -Wshadow -Woverloaded-virtual)
if(NORV_WERROR)
  list(APPEND NORV_WARNINGS -Werror)
endif()

if(NORV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzzing build (clang only): every object carries libFuzzer's coverage
# and the address and undefined-behaviour checks; norv_fuzz_target links the
# fuzzer's driver into its executable only.
if(NORV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NORV_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${NORV_BUILD_HOME}")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${NORV_BUILD_HOME}/lib")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/archive")
# Installed programs find the libraries beside them (home/, home/DSO, home/plovadir).
set(CMAKE_INSTALL_RPATH "$ORIGIN/lib;$ORIGIN/../lib")

function(norv_warnings target)
  target_compile_options(${target} PRIVATE ${NORV_WARNINGS})
endfunction()

# Every part of an installation directory joins the target `programs`
# (norv_programs_target below), which builds a complete installation
# without the tests and benchmarks.
function(norv_installation_part target)
  set_property(GLOBAL APPEND PROPERTY NORV_INSTALLATION_PARTS ${target})
endfunction()

# Declares `programs`; called once, after every part is declared.
function(norv_programs_target)
  get_property(parts GLOBAL PROPERTY NORV_INSTALLATION_PARTS)
  add_custom_target(programs DEPENDS ${parts})
endfunction()

# norv_program(<name> SOURCES ... [LIBS ...] [SUBDIR dir])
# A program of the installation directory (system or stand-in).
function(norv_program name)
  cmake_parse_arguments(P "" "SUBDIR" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  norv_installation_part(${name})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  norv_warnings(${name})
  if(P_SUBDIR)
    set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY "${NORV_BUILD_HOME}/${P_SUBDIR}")
    install(TARGETS ${name} DESTINATION "${NORV_HOME}/${P_SUBDIR}")
  else()
    install(TARGETS ${name} DESTINATION "${NORV_HOME}")
  endif()
endfunction()

# norv_plugin(<name> SOURCES ... [LIBS ...] [OUTPUT_DIR dir] [NO_INSTALL])
# A dlopen()ed module named <name>.so (test plug-ins of the DSO folder).
function(norv_plugin name)
  cmake_parse_arguments(P "NO_INSTALL" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  norv_warnings(${name})
  if(NOT P_NO_INSTALL)
    norv_installation_part(${name})
  endif()
  if(NOT P_OUTPUT_DIR)
    set(P_OUTPUT_DIR "${NORV_BUILD_HOME}/DSO")
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY "${P_OUTPUT_DIR}")
  if(NOT P_NO_INSTALL)
    install(TARGETS ${name} DESTINATION "${NORV_HOME}/DSO")
  endif()
endfunction()

# norv_test(<name> SOURCES ... [LIBS ...] [X11] [SERIAL] [TIMEOUT s] [LABELS ...])
# A GoogleTest executable. X11 runs it on its own Xvfb display; SERIAL keeps
# it from running beside other tests (it needs the machine to itself). Every
# test runs under the guard (tests/harness/norv_testguard.cpp), so that what
# it starts ends with it, also when it crashes or is killed at its time-out.
function(norv_test name)
  cmake_parse_arguments(P "X11;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS} norv_testsupport GTest::gtest_main GTest::gmock)
  norv_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 120)
  endif()
  set(launcher "")
  if(P_X11)
    set(launcher "${PROJECT_SOURCE_DIR}/tests/harness/with-xvfb.sh")
    list(APPEND P_LABELS x11)
  endif()
  add_test(NAME ${name} COMMAND $<TARGET_FILE:norv_testguard> ${launcher} $<TARGET_FILE:${name}> --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${P_TIMEOUT} LABELS "${P_LABELS}")
  if(P_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# norv_fuzz_target(<name> [LIBS ...])
# A libFuzzer executable fuzz/<name> from tests/fuzz/<name>/<name>.cpp (only
# in a NORV_FUZZ build); its seed corpus is tests/fuzz/<name>/corpus.
function(norv_fuzz_target name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${name}/${name}.cpp)
  target_link_libraries(${target} PRIVATE ${P_LIBS} norv_fuzzsupport)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  norv_warnings(${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
                        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  add_dependencies(fuzz ${target})
endfunction()

# Adds every direct subdirectory of the current one that has a CMakeLists.txt.
function(norv_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
