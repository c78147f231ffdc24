# Project-wide compile settings and small helpers for targets and tests.

add_library(vostrel_options INTERFACE)
if(MSVC)
  target_compile_options(vostrel_options INTERFACE /W4 /permissive- /utf-8)
  if(VOSTREL_WERROR)
    target_compile_options(vostrel_options INTERFACE /WX)
  endif()
else()
  # GCC and clang (also clang-cl's GNU-style driver).
  target_compile_options(vostrel_options INTERFACE -Wall -Wextra -Wpedantic)
  if(VOSTREL_WERROR)
    target_compile_options(vostrel_options INTERFACE -Werror)
  endif()
endif()

if(VOSTREL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VOSTREL_FUZZ needs clang (libFuzzer): configure with CXX=clang++ "
                      "or the 'fuzz' preset")
endif()
if(VOSTREL_SANITIZE OR VOSTREL_FUZZ)
  if(MSVC)
    target_compile_options(vostrel_options INTERFACE /fsanitize=address)
  else()
    set(vostrel_sanitizers -fsanitize=address,undefined)
    target_compile_options(vostrel_options INTERFACE ${vostrel_sanitizers} -fno-omit-frame-pointer
                                                     -fno-sanitize-recover=undefined)
    target_link_options(vostrel_options INTERFACE ${vostrel_sanitizers})
  endif()
endif()
if(VOSTREL_FUZZ)
  # Every target carries the fuzzer's coverage hooks, so every program of the tree links; only
  # the fuzz targets link libFuzzer's main (fuzz/CMakeLists.txt).
  target_compile_options(vostrel_options INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(vostrel_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# vostrel_add_library(name SOURCES ... LIBS ...): a static library of the project.
# Its include root: a module under src/ publishes src/ ("serial/serialport.h"), a tool library
# under tools/ publishes tools/ ("devsim/devicesimulator.h"); anything else (test fixtures)
# publishes only its own folder, so nothing under tests/ can be reached as "app/..." or
# "firmware/...".
function(vostrel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC vostrel_options ${ARG_LIBS})
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR PARENT_PATH parent)
  if(parent STREQUAL "${PROJECT_SOURCE_DIR}/src" OR parent STREQUAL "${PROJECT_SOURCE_DIR}/tools")
    target_include_directories(${name} PUBLIC ${parent})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# vostrel_add_test(name SOURCES ... LIBS ... LABELS ... [TIMEOUT s]): a Qt Test executable run by
# CTest, offscreen, so the suite runs without a display. LABELS sort the suites for
# `ctest -L LABEL`: unit (logic and fixtures, no window), gui (windows and widgets offscreen),
# peer (against rx, srec_cat or another program), e2e (whole updates); any other label is taken
# as given.
function(vostrel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vostrel_options Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  else()
    message(AUTHOR_WARNING "test ${name} has no LABELS: `ctest -L` will not select it")
  endif()
endfunction()
