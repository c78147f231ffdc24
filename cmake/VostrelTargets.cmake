# Project-wide compile settings and small helpers for targets and tests.

add_library(vostrel_options INTERFACE)
target_compile_options(vostrel_options INTERFACE -Wall -Wextra -Wpedantic)
if(VOSTREL_WERROR)
  target_compile_options(vostrel_options INTERFACE -Werror)
endif()
if(VOSTREL_SANITIZE)
  target_compile_options(vostrel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(vostrel_options INTERFACE -fsanitize=address,undefined)
endif()

# vostrel_add_library(name SOURCES ... LIBS ...): a static library of the project.
function(vostrel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC vostrel_options ${ARG_LIBS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
endfunction()

# vostrel_add_test(name SOURCES ... LIBS ... [TIMEOUT s]): a Qt Test executable run by CTest,
# offscreen, so the suite runs without a display.
function(vostrel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vostrel_options Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
endfunction()
