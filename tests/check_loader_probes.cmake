# Fails when the loader, starting one of the TOOLS, tries a file that is not
# there: each library a tool needs must be found at the first place tried.
cmake_minimum_required(VERSION 3.21)
foreach(_tool IN LISTS TOOLS)
  execute_process(COMMAND env -i LD_DEBUG=libs "${_tool}" --help
    OUTPUT_QUIET ERROR_VARIABLE _log)
  string(REGEX MATCHALL "trying file=[^\n]+" _tried "${_log}")
  if(NOT _tried)
    message(FATAL_ERROR "${_tool}: the loader reported no file tried")
  endif()
  foreach(_line IN LISTS _tried)
    string(REPLACE "trying file=" "" _file "${_line}")
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "${_tool}: the loader probed the missing ${_file}")
    endif()
  endforeach()
endforeach()
message(STATUS "every file the loader tried was there: ${TOOLS}")
