# The Debian package, made by CPack from the installed tree (make package):
# build/fifo-setup_VERSION_ARCH.deb. Its dependencies come from the shared
# libraries the binaries really use (dpkg-shlibdeps).
find_program(FIFO_GZIP gzip REQUIRED)
set(_doc_build "${CMAKE_CURRENT_BINARY_DIR}/package-doc")
configure_file(packaging/debian/changelog.in "${_doc_build}/changelog" @ONLY)
configure_file(packaging/man/fifo-setup.1 "${_doc_build}/fifo-setup.1" @ONLY)
configure_file(packaging/man/fifo-capture.1 "${_doc_build}/fifo-capture.1" @ONLY)
# Compressed as Debian wants them: best compression, no name or time inside.
set(_docs changelog fifo-setup.1 fifo-capture.1)
list(TRANSFORM _docs PREPEND "${_doc_build}/" OUTPUT_VARIABLE _doc_sources)
list(TRANSFORM _doc_sources APPEND ".gz" OUTPUT_VARIABLE _doc_outputs)
add_custom_command(
  OUTPUT ${_doc_outputs}
  COMMAND ${FIFO_GZIP} -9nkf ${_docs}
  DEPENDS ${_doc_sources}
  WORKING_DIRECTORY "${_doc_build}")
add_custom_target(fifo_package_docs ALL DEPENDS ${_doc_outputs})
install(FILES "${_doc_build}/changelog.gz" packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES "${_doc_build}/fifo-setup.1.gz" "${_doc_build}/fifo-capture.1.gz"
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fifo-setup)
set(CPACK_PACKAGE_VENDOR "fifo-setup developers")
set(CPACK_PACKAGE_CONTACT "fifo-setup developers <fifo-setup@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "USB FIFO interface device set-up tool for FTDI chips")
set(CPACK_PACKAGE_DESCRIPTION "Puts one USB FIFO interface device, built on an FTDI chip,
into synchronous FIFO mode and reports each step, over libftdi1 and libusb.
For developers it carries the device module (headers, static library, CMake
package and pkg-config file) and a simulated driver for testing programs
without hardware.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY fifo-setup)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/${FIFO_SETUP_INSTALL_DRIVERDIR}" "${CMAKE_BINARY_DIR}/sim")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/debian/postinst"
  "${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
