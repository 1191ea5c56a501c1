cmake_minimum_required(VERSION 3.21)
# Makes the release ZIP from BUILD into a folder of its own and fails unless
# it holds exactly what a Windows user and developer are promised.
set(_out "${BUILD}/test/zip")
file(REMOVE_RECURSE "${_out}")
execute_process(COMMAND "${CPACK}" -G ZIP -B "${_out}" WORKING_DIRECTORY "${BUILD}"
  RESULT_VARIABLE _result OUTPUT_QUIET)
file(GLOB _zips "${_out}/fifo-setup-*-win64.zip")
if(NOT _result EQUAL 0 OR NOT _zips)
  message(FATAL_ERROR "cpack made no ZIP")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf ${_zips} OUTPUT_VARIABLE _listing)
string(REGEX REPLACE "\n$" "" _listing "${_listing}")
string(REPLACE "\n" ";" _files "${_listing}")
list(FILTER _files EXCLUDE REGEX "/$")
list(SORT _files)
message(STATUS "ZIP holds: ${_files}")
file(GLOB _docs RELATIVE "${SOURCE}" "${SOURCE}/docs/*.md")
set(_expected
  ${_docs} README.md USING-THE-MODULE.txt fifo-capture.exe fifo-eeprom.exe fifo-list.exe
  fifo-setup.exe
  include/fifo_setup/device.h include/fifo_setup/ftd2xx_api.h include/fifo_setup/process_services.h
  lib/libfifo_device.a lib/libfifo_services.a sim/FTD2XX.dll)
list(SORT _expected)
if(NOT _files STREQUAL _expected)
  message(FATAL_ERROR "expected ${_expected}")
endif()
