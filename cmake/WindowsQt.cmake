# Qt for Windows and its host tools in a cross build.
#
# A cross build for Windows runs the host's moc, uic and rcc on the sources and compiles what they
# make against Qt for Windows: both must be one Qt version. Newer tools than the Qt they serve
# generate code that the older headers lack (moc 6.8 includes QtCore/qtmochelpers.h, which Qt 6.4
# does not have), and Qt itself only refuses older ones, with a message that names neither side.
# So configure compares the two before Qt is looked for, and says which is which.
#
# The host tools load their own libQt6Core.so.6, a link to the library's full name. A folder of
# host tools that was copied without its links (as ../shared is laid out) holds small text files
# naming the targets instead, and every tool then fails to load; configure then uses a copy of the
# folder in the build folder with the links made again.

# vostrel_qt_package_version(result file): the PACKAGE_VERSION that a Qt CMake package's version
# file sets ("6.8.2"), or empty.
function(vostrel_qt_package_version result file)
  set(version "")
  if(EXISTS "${file}")
    file(STRINGS "${file}" lines REGEX "^set\\(PACKAGE_VERSION \"[0-9.]+\"\\)")
    if(lines MATCHES "\"([0-9.]+)\"")
      set(version "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${result} "${version}" PARENT_SCOPE)
endfunction()

# vostrel_check_windows_qt(qt_dir): stops configure unless the host tools that QT_HOST_PATH (and
# QT_HOST_PATH_CMAKE_DIR) lead to are of the version of the Qt for Windows in qt_dir.
function(vostrel_check_windows_qt qt_dir)
  vostrel_qt_package_version(target_version "${qt_dir}/lib/cmake/Qt6/Qt6ConfigVersionImpl.cmake")
  if(NOT target_version)
    vostrel_qt_package_version(target_version "${qt_dir}/lib/cmake/Qt6/Qt6ConfigVersion.cmake")
  endif()
  if(NOT QT_HOST_PATH)
    message(FATAL_ERROR
      "QT_HOST_PATH is not set: a cross build needs the host tools (moc, uic, rcc) of Qt "
      "${target_version}, the version of the Qt for Windows in ${qt_dir} "
      "(the mingw preset takes ../shared/windows/qt6.8-host)")
  endif()
  set(candidates)
  if(QT_HOST_PATH_CMAKE_DIR)
    list(APPEND candidates "${QT_HOST_PATH_CMAKE_DIR}")
  endif()
  file(GLOB arch_dirs LIST_DIRECTORIES true "${QT_HOST_PATH}/lib/*/cmake")
  list(APPEND candidates "${QT_HOST_PATH}/lib/cmake" ${arch_dirs})
  set(host_version "")
  foreach(dir IN LISTS candidates)
    set(tools "${dir}/Qt6CoreTools")
    vostrel_qt_package_version(host_version "${tools}/Qt6CoreToolsConfigVersionImpl.cmake")
    if(NOT host_version)
      vostrel_qt_package_version(host_version "${tools}/Qt6CoreToolsConfigVersion.cmake")
    endif()
    if(host_version)
      break()
    endif()
  endforeach()
  if(NOT host_version)
    message(FATAL_ERROR
      "No Qt host tools (Qt6CoreTools) under QT_HOST_PATH ${QT_HOST_PATH}: the cross build needs "
      "moc, uic and rcc of Qt ${target_version}, the version of the Qt for Windows in ${qt_dir}")
  endif()
  if(NOT host_version VERSION_EQUAL target_version)
    message(FATAL_ERROR
      "The Qt host tools and the Qt for Windows are not one version: the host tools in "
      "${QT_HOST_PATH} are Qt ${host_version}, the Qt for Windows in ${qt_dir} is Qt "
      "${target_version}. Give QT_HOST_PATH (and QT_HOST_PATH_CMAKE_DIR) the host tools of Qt "
      "${target_version}, or VOSTREL_WINDOWS_QT the Qt for Windows of Qt ${host_version} "
      "(../shared/windows/qt6.8-host goes with ../shared/windows/qt6.8-mingw).")
  endif()
  message(STATUS "Qt for Windows ${target_version} (${qt_dir}) with host tools ${host_version} "
                 "(${QT_HOST_PATH})")
  vostrel_host_tools_with_links()
  set(QT_HOST_PATH "${QT_HOST_PATH}" PARENT_SCOPE)
  set(QT_HOST_PATH_CMAKE_DIR "${QT_HOST_PATH_CMAKE_DIR}" PARENT_SCOPE)
endfunction()

# vostrel_lost_link(result file): sets result to the name that `file` stands for when it is a
# link copied as a file (a small regular file whose whole text names a file beside it), else empty.
function(vostrel_lost_link result file)
  set(target "")
  if(NOT IS_SYMLINK "${file}" AND NOT IS_DIRECTORY "${file}")
    file(SIZE "${file}" size)
    if(size LESS 256)
      file(READ "${file}" text)
      string(STRIP "${text}" text)
      get_filename_component(dir "${file}" DIRECTORY)
      if(text MATCHES "^[A-Za-z0-9._+-]+$" AND EXISTS "${dir}/${text}" AND
         NOT text STREQUAL "${file}")
        set(target "${text}")
      endif()
    endif()
  endif()
  set(${result} "${target}" PARENT_SCOPE)
endfunction()

# vostrel_host_tools_with_links(): when the libraries of the host tools in QT_HOST_PATH are links
# copied as files, points QT_HOST_PATH and QT_HOST_PATH_CMAKE_DIR (in the caller's scope, for
# this configure; the settings stay as given) at a copy in the build folder with the links made
# again. The copy is made once per host tools folder.
macro(vostrel_host_tools_with_links)
  file(GLOB host_libraries "${QT_HOST_PATH}/lib/lib*.so*")
  set(lost_links FALSE)
  foreach(library IN LISTS host_libraries)
    vostrel_lost_link(link "${library}")
    if(link)
      set(lost_links TRUE)
    endif()
  endforeach()
  if(lost_links)
    set(view "${CMAKE_BINARY_DIR}/qt-host")
    set(view_stamp "${view}/.copied-from")
    set(view_from "")
    if(EXISTS "${view_stamp}")
      file(READ "${view_stamp}" view_from)
    endif()
    if(NOT view_from STREQUAL "${QT_HOST_PATH}")
      file(REMOVE_RECURSE "${view}")
      file(COPY "${QT_HOST_PATH}/" DESTINATION "${view}"
           DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                 WORLD_READ WORLD_EXECUTE)
      file(GLOB view_libraries "${view}/lib/lib*.so*")
      foreach(library IN LISTS view_libraries)
        vostrel_lost_link(link "${library}")
        if(link)
          file(REMOVE "${library}")
          file(CREATE_LINK "${link}" "${library}" SYMBOLIC)
        endif()
      endforeach()
      file(WRITE "${view_stamp}" "${QT_HOST_PATH}")
    endif()
    message(STATUS "The host tools' library links in ${QT_HOST_PATH} are plain files (the folder "
                   "was copied without its links): the build runs a copy with the links, ${view}")
    set(QT_HOST_PATH "${view}")
    set(QT_HOST_PATH_CMAKE_DIR "${view}/lib/cmake")
  endif()
endmacro()
