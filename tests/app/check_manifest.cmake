# Compiles the updater's Windows resource script with mingw's windres, as the Windows build does,
# and checks that the object holds the manifest as the program's own (resource type 24, id 1) and
# that it asks for no elevation and for common controls 6.
# Run: cmake -DWINDRES=... -DRC=... -DWORK=... -P check_manifest.cmake
foreach(var WINDRES RC WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set (windres: package binutils-mingw-w64-x86-64)")
  endif()
endforeach()
if(NOT EXISTS "${RC}")
  message(FATAL_ERROR "no resource script ${RC}")
endif()
get_filename_component(rcDir "${RC}" DIRECTORY)
file(MAKE_DIRECTORY "${WORK}")
set(object "${WORK}/manifest.o")
execute_process(COMMAND "${WINDRES}" -I "${rcDir}" -i "${RC}" -o "${object}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres failed: ${err}")
endif()
# Read the object back as a resource script: each resource with its type, id and bytes.
execute_process(COMMAND "${WINDRES}" -J coff -O rc -i "${object}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE script ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres cannot read the object back: ${err}")
endif()
# The manifest's text as it is stored in the object.
file(STRINGS "${object}" text)
string(JOIN "\n" text ${text})
set(failed FALSE)
foreach(expected
    "requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\""
    "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the embedded manifest lacks: ${expected}")
    set(failed TRUE)
  endif()
endforeach()
# CREATEPROCESS_MANIFEST_RESOURCE_ID (1) of type RT_MANIFEST (24): what Windows reads at start.
if(NOT script MATCHES "(^|\n)1 24")
  message(SEND_ERROR "no manifest resource 1 of type 24 in:\n${script}")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "manifest check failed")
endif()
message(STATUS "manifest embedded as resource 1, type 24: asInvoker, common controls 6")
