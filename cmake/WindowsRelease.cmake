# The release ZIP: fifo-setup.exe and the README. The driver, FTD2XX.dll,
# comes with the vendor's driver installation.
install(TARGETS fifo-setup RUNTIME DESTINATION . COMPONENT tool)
install(FILES README.md DESTINATION . COMPONENT tool)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "fifo-setup-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
