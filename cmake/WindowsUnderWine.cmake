# The Windows programs of a cross build run under wine64: CMake runs every test program (and any
# program run at build time) through the wrapper wine-run in the build folder, which finds Qt's
# DLLs and plugins in VOSTREL_WINDOWS_QT. The programs of one ctest run share one wine prefix,
# made by the wine_prefix fixture (tests/windows) and removed after the run.
set(VOSTREL_UNDER_WINE ON)
set(VOSTREL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(VOSTREL_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${VOSTREL_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VOSTREL_WINE_RUN})
