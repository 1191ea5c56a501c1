# The release ZIP: fifo-setup.exe, fifo-capture.exe, fifo-eeprom.exe, fifo-list.exe, the README
# and the manuals it points to (docs/); for developers the device
# module's headers and MinGW static libraries, and the simulated FTD2XX.dll
# in sim/ for testing programs without hardware. The real FTD2XX.dll comes
# with the vendor's driver installation.
install(TARGETS fifo-setup fifo-capture fifo-eeprom fifo-list RUNTIME DESTINATION . COMPONENT tool)
install(FILES README.md DESTINATION . COMPONENT tool)
install(DIRECTORY docs/ DESTINATION docs COMPONENT tool FILES_MATCHING PATTERN "*.md")
install(FILES
  device/include/fifo_setup/device.h
  process_services/include/fifo_setup/process_services.h
  driver_api/include/ftd2xx_api.h
  DESTINATION include/fifo_setup COMPONENT tool)
install(TARGETS fifo_device fifo_services ARCHIVE DESTINATION lib COMPONENT tool)
install(TARGETS fifo_sim_driver RUNTIME DESTINATION sim COMPONENT tool)
install(FILES packaging/windows/USING-THE-MODULE.txt DESTINATION . COMPONENT tool)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "fifo-setup-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
