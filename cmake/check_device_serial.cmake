# Script form of the configure-time serial check: cmake -DSERIAL=... -P this
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
include(DeviceSerial)
fifo_check_device_serial("${SERIAL}" _error)
if(_error)
  message(FATAL_ERROR "FIFO_SETUP_DEVICE_SERIAL '${SERIAL}': ${_error}")
endif()
message(STATUS "serial accepted")
