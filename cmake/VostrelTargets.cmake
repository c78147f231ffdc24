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

# What a build leaves out, decided in one place. Pseudo-terminals (openpty), sysfs, the other
# POSIX interfaces that the test fixtures and the simulated device's line are built on, and the
# Linux peer programs of some tests exist on POSIX systems only: a library or test declared POSIX
# is not built where they are missing (Windows), and neither is any library, program or test that
# links a left-out one. Everything else builds everywhere: new code is portable unless it says
# POSIX or links what does. A name that is neither a target nor left out stays an error of the
# build, as always.
if(WIN32)
  set(VOSTREL_HAVE_POSIX OFF)
else()
  set(VOSTREL_HAVE_POSIX ON)
endif()
set_property(GLOBAL PROPERTY VOSTREL_LEFT_OUT "")

# vostrel_left_out(result name posix libs): sets result to TRUE, and records name as left out,
# when posix is true (the target needs POSIX) on a system without it, or when one of the list
# libs is left out.
function(vostrel_left_out result name posix libs)
  get_property(left_out GLOBAL PROPERTY VOSTREL_LEFT_OUT)
  set(out FALSE)
  if(posix AND NOT VOSTREL_HAVE_POSIX)
    set(out TRUE)
  endif()
  foreach(lib IN LISTS libs)
    if(lib IN_LIST left_out)
      set(out TRUE)
    endif()
  endforeach()
  if(out)
    set_property(GLOBAL APPEND PROPERTY VOSTREL_LEFT_OUT ${name})
  endif()
  set(${result} ${out} PARENT_SCOPE)
endfunction()

# vostrel_publish_headers(result name sources): links the headers among sources into an include
# folder of target name's own in the build tree (result), under the path they are included by: a
# target under src/ or tools/ as "folder/header.h" ("serial/serialport.h", "sim/ptypair.h"),
# anything else (the tests' fixtures) by the header's own name ("otheruser.h").
function(vostrel_publish_headers result name sources)
  set(headers ${sources})
  list(FILTER headers INCLUDE REGEX "\\.h$")
  set(published ${PROJECT_BINARY_DIR}/include/${name})
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR PARENT_PATH parent)
  if(parent STREQUAL "${PROJECT_SOURCE_DIR}/src" OR parent STREQUAL "${PROJECT_SOURCE_DIR}/tools")
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
    set(header_dir ${published}/${folder})
  else()
    set(header_dir ${published})
  endif()
  file(REMOVE_RECURSE ${published})
  file(MAKE_DIRECTORY ${header_dir})
  foreach(header IN LISTS headers)
    cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_path(GET header FILENAME header_name)
    file(CREATE_LINK ${header} ${header_dir}/${header_name} SYMBOLIC COPY_ON_ERROR)
    if(NOT IS_SYMLINK ${header_dir}/${header_name})
      # A system without symbolic links (Windows without the right to make them) gets a copy:
      # an edit of the header configures again, so that the copy follows it.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    endif()
  endforeach()
  set(${result} ${published} PARENT_SCOPE)
endfunction()

# vostrel_add_library(name [POSIX] [IN_MODULE] SOURCES ... [PUBLIC libs...] [PRIVATE libs...]): a
# static library of the project (an interface library when it has headers alone). PUBLIC: what its
# own headers include (a user of the library needs it too); PRIVATE: what only its sources use.
# IN_MODULE: it is linked into a loadable module or a shared library, so it is compiled as
# position-independent code (Qt 6.4 added -fPIC to everything that links it; Qt 6.8 does not, and
# the module's link then fails).
# It publishes its own headers and nothing else (vostrel_publish_headers), so that an include of a
# module that a target does not link fails to build.
function(vostrel_add_library name)
  cmake_parse_arguments(ARG "POSIX;IN_MODULE" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vostrel_add_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(libs ${ARG_PUBLIC} ${ARG_PRIVATE})
  vostrel_left_out(left_out ${name} "${ARG_POSIX}" "${libs}")
  if(left_out)
    return()
  endif()

  vostrel_publish_headers(published ${name} "${ARG_SOURCES}")
  set(compiled ${ARG_SOURCES})
  list(FILTER compiled EXCLUDE REGEX "\\.h$")
  if(NOT compiled)
    add_library(${name} INTERFACE ${ARG_SOURCES})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
    target_include_directories(${name} INTERFACE ${published})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_IN_MODULE)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_link_libraries(${name} PUBLIC vostrel_options ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  target_include_directories(${name} PUBLIC ${published})
endfunction()

# vostrel_add_executable(name [WIN32] [MANIFEST] [INSTALL] SOURCES ... LIBS ...): a program of the
# project (a tool, a benchmark, a build tool), the one way of declaring one; left out with what it
# links. Its own headers are its alone (vostrel_publish_headers). WIN32: a window program (no
# console on Windows). MANIFEST: it carries the project's manifest on Windows
# (vostrel_windows_manifest). INSTALL: it is installed as a program (into the bindir).
function(vostrel_add_executable name)
  cmake_parse_arguments(ARG "WIN32;MANIFEST;INSTALL" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vostrel_add_executable(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  vostrel_left_out(left_out ${name} FALSE "${ARG_LIBS}")
  if(left_out)
    return()
  endif()
  set(win32)
  if(ARG_WIN32)
    set(win32 WIN32)
  endif()
  qt_add_executable(${name} ${win32} ${ARG_SOURCES})
  vostrel_publish_headers(published ${name} "${ARG_SOURCES}")
  target_include_directories(${name} PRIVATE ${published})
  target_link_libraries(${name} PRIVATE vostrel_options ${ARG_LIBS})
  if(ARG_MANIFEST)
    vostrel_windows_manifest(${name})
  endif()
  if(ARG_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# vostrel_add_test(name [POSIX] SOURCES ... LIBS ... LABELS ... [TIMEOUT s]): a Qt Test executable
# run by CTest, offscreen, so the suite runs without a display. LABELS sort the suites for
# `ctest -L LABEL`: unit (logic and fixtures, no window), gui (windows and widgets offscreen),
# peer (against rx, srec_cat or another program), e2e (whole updates); any other label is taken
# as given.
function(vostrel_add_test name)
  cmake_parse_arguments(ARG "POSIX" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  vostrel_left_out(left_out ${name} "${ARG_POSIX}" "${ARG_LIBS}")
  if(left_out)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vostrel_options Qt6::Test ${ARG_LIBS})
  if(VOSTREL_SANITIZE AND VOSTREL_HAVE_POSIX)
    # LeakSanitizer checks as the program exits: not before Qt's ending threads have ended.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/endingthreads.cpp)
  endif()
  if(VOSTREL_UNDER_WINE)
    add_test(NAME ${name} COMMAND ${VOSTREL_WINE_RUN} --qtest $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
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
  if(VOSTREL_UNDER_WINE)
    # All Windows test programs of a ctest run share one wine prefix (tests/windows).
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()

# vostrel_windows_manifest(target): on Windows, the program carries the project's manifest as its
# own resource (packaging/vostrel-updater.rc): it runs with the rights of the user who starts it
# (asInvoker: a program whose name contains "update" would otherwise be taken for an installer and
# ask for administrator rights) and with common controls 6. MSVC's linker would add a second one.
function(vostrel_windows_manifest target)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/packaging/vostrel-updater.rc)
  if(MSVC)
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
