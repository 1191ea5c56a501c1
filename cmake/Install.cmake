# The tool, its driver provider, and the device module as a CMake package:
#   find_package(fifo-setup REQUIRED)
#   target_link_libraries(app PRIVATE fifo_setup::device)
include(CMakePackageConfigHelpers)

# What a program that uses the module links: the module, the platform's
# process services and the chosen driver provider.
add_library(fifo_device_module INTERFACE)
set_target_properties(fifo_device_module PROPERTIES EXPORT_NAME device)
target_link_libraries(fifo_device_module INTERFACE fifo_device fifo_services)

set_target_properties(fifo_device PROPERTIES EXPORT_NAME device_core)
set_target_properties(fifo_services PROPERTIES EXPORT_NAME process_services)
set_target_properties(fifo_driver_api PROPERTIES EXPORT_NAME driver_api)

set(_export_targets fifo_device_module fifo_device fifo_services fifo_driver_api)
get_target_property(_driver_target fifo_driver ALIASED_TARGET)
get_target_property(_driver_imported ${_driver_target} IMPORTED)
if(_driver_imported)
  target_link_libraries(fifo_device_module INTERFACE "$<INSTALL_INTERFACE:${FIFO_SETUP_D2XX_LIBRARY}>" "$<BUILD_INTERFACE:fifo_driver>")
else()
  set_target_properties(${_driver_target} PROPERTIES EXPORT_NAME driver)
  target_link_libraries(fifo_device_module INTERFACE ${_driver_target})
  list(APPEND _export_targets ${_driver_target})
endif()

install(TARGETS fifo-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${_export_targets} EXPORT fifo-setupTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  device/include/fifo_setup/device.h
  services/include/fifo_setup/process_services.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fifo_setup)
install(FILES driver/api/include/ftd2xx_api.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES udev/60-fifo-setup.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/fifo-setup/udev)
install(EXPORT fifo-setupTargets NAMESPACE fifo_setup:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fifo-setup)

configure_package_config_file(cmake/fifo-setupConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/fifo-setupConfig.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fifo-setup)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/fifo-setupConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/fifo-setupConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/fifo-setupConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fifo-setup)
