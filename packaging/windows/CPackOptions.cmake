# Read by CPack for each generator: the portable .zip holds the programs' folder under the
# package's name; the installer installs its content (NSIS takes no top folder).
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
