# The Windows installer (CPack's NSIS generator; Debian's makensis builds it on Linux) and a
# portable .zip of the same files. The programs' folder holds, beside them, exactly what they load:
# the Qt DLLs (plvtool: Core; vostrel-flash: Core, SerialPort; the window: Core, Gui, Widgets,
# SerialPort; the network module both load at their first download: Core, Network), the
# plugins Qt loads from platforms/, styles/ and tls/ (Schannel, for an https firmware URL), and the
# compiler's runtime. A cross build has no windeployqt, so the files are named here.
foreach(lib Core Gui Widgets Network SerialPort)
  install(FILES $<TARGET_FILE:Qt6::${lib}> DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
        DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
# The Windows style: qmodernwindowsstyle.dll ("windowsvista" and "windows11") since Qt 6.7,
# qwindowsvistastyle.dll before.
if(TARGET Qt6::QModernWindowsStylePlugin)
  set(style_plugin Qt6::QModernWindowsStylePlugin)
else()
  set(style_plugin Qt6::QWindowsVistaStylePlugin)
endif()
install(FILES $<TARGET_FILE:${style_plugin}> DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
install(FILES $<TARGET_FILE:Qt6::QSchannelBackendPlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/tls)
if(MINGW)
  # The runtime of the compiler that built the programs (and Qt).
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "the compiler's ${dll} is not found (${path})")
    endif()
    install(FILES ${path} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
else()
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(InstallRequiredSystemLibraries)
endif()

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME vostrel-updater)
set(CPACK_PACKAGE_VENDOR Palvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vostrel-updater-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vostrel Firmware Updater")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY VostrelFirmwareUpdater)
set(CPACK_STRIP_FILES ON)
# The installer: the project's own NSIS script (packaging/windows/NSIS.template.in), per user.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_NSIS_PACKAGE_NAME "Vostrel Firmware Updater")
set(CPACK_NSIS_DISPLAY_NAME "Vostrel Firmware Updater")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_VOSTREL_START_MENU_NAME "Vostrel Firmware Updater")
set(CPACK_VOSTREL_WINDOW_PROGRAM vostrel-updater.exe)
# The .zip: the same folder, under the package's name (CPackOptions.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackOptions.cmake)
include(CPack)
