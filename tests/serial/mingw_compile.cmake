# Compiles the Windows port source and the registry name rules with mingw-w64 (cmake -P script).
file(MAKE_DIRECTORY ${OUT})
foreach(source portsource_windows.cpp registryportname.cpp)
  execute_process(
    COMMAND ${CXX} -std=c++20 -Wall -Wextra -Wpedantic -Werror -I${SRC}/.. -c ${SRC}/${source}
            -o ${OUT}/${source}.o
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${source} does not build for Windows")
  endif()
endforeach()
