# Each Windows program holds the project's manifest as a resource: it runs with the rights of the
# user who starts it (no administrator prompt) and asks for common controls 6.
# Run: cmake "-DPROGRAMS=a.exe;b.exe" -P check_manifests.cmake
foreach(program IN LISTS PROGRAMS)
  file(STRINGS "${program}" lines REGEX "requestedExecutionLevel|Common-Controls")
  string(JOIN "\n" text ${lines})
  if(NOT text MATCHES "requestedExecutionLevel level=\"asInvoker\"")
    message(SEND_ERROR "${program}: no manifest asking for the user's own rights (asInvoker)")
  endif()
  if(NOT text MATCHES "Microsoft.Windows.Common-Controls\" version=\"6")
    message(SEND_ERROR "${program}: no manifest asking for common controls 6")
  endif()
endforeach()
