# The Windows programs of a cross build run under wine64: CMake runs every test program (and any
# program run at build time) through the wrapper wine-run in the build folder, which finds Qt's
# DLLs and plugins in VOSTREL_WINDOWS_QT. The programs of one ctest run share one wine prefix,
# made by the wine_prefix fixture (tests/windows) and removed after the run.
set(VOSTREL_UNDER_WINE ON)
set(VOSTREL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(VOSTREL_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)

# The wine that runs them. Wine 10 waits for serial events through its server and completes the
# wait that Qt's serial port hands to an I/O completion port, so a Windows program receives what
# arrives on a pseudo-terminal behind COM5 and whole updates run as Windows programs; Debian 12's
# wine 8 waits synchronously and never completes it, so under it the programs stop at the probe.
# Where the folder is missing, Debian's wine runs the suite and the whole updates stand aside
# with that reason (they fail in CI).
set(VOSTREL_WINE "${PROJECT_SOURCE_DIR}/../shared/windows/wine10" CACHE PATH
    "Wine 10 to run the Windows programs with (the folder with bin/wine64 and preload/ptymodem.so)")
# The folder put first on PATH for every Windows program of the suite: `wine` (wine 10's loader
# is wine64; a link named wine would look for a loader of that name), wine64 and wineserver.
set(VOSTREL_WINE_BIN ${CMAKE_BINARY_DIR}/wine-bin)
file(REMOVE_RECURSE ${VOSTREL_WINE_BIN})
if(EXISTS "${VOSTREL_WINE}/bin/wine64" AND EXISTS "${VOSTREL_WINE}/bin/wineserver" AND
   EXISTS "${VOSTREL_WINE}/preload/ptymodem.so")
  cmake_path(ABSOLUTE_PATH VOSTREL_WINE NORMALIZE OUTPUT_VARIABLE wine_dir)
  file(MAKE_DIRECTORY ${VOSTREL_WINE_BIN})
  file(CREATE_LINK ${wine_dir}/bin/wine64 ${VOSTREL_WINE_BIN}/wine64 SYMBOLIC)
  file(CREATE_LINK ${wine_dir}/bin/wineserver ${VOSTREL_WINE_BIN}/wineserver SYMBOLIC)
  file(WRITE ${VOSTREL_WINE_BIN}/wine "#!/bin/sh\nexec '${wine_dir}/bin/wine64' \"$@\"\n")
  file(CHMOD ${VOSTREL_WINE_BIN}/wine PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # A pseudo-terminal has no modem lines: the kernel refuses the modem-status request on it, and
  # wine then cancels every serial wait. Preloaded into the programs that open a COM port, this
  # library answers it with CTS, DSR and carrier up.
  set(VOSTREL_WINE_PRELOAD ${wine_dir}/preload/ptymodem.so)
  set(VOSTREL_WINE_MISSING "")
else()
  set(VOSTREL_WINE_PRELOAD "")
  set(VOSTREL_WINE_MISSING
      "no wine 10 in ${VOSTREL_WINE} (the VOSTREL_WINE setting): the wine 8 of Debian 12 hands a Windows program no byte that arrives on a pseudo-terminal")
  message(STATUS "Windows programs run under Debian's wine, whole updates stand aside: "
                 "${VOSTREL_WINE_MISSING}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${VOSTREL_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VOSTREL_WINE_RUN})
