# The Debian packages, made by CPack from the installed tree (make package),
# split as Debian splits a tool from its developers' files:
#   fifo-setup          the tools, their driver library, the udev rule, the manual pages
#   libfifo-setup-dev   the device module's headers and libraries, the CMake package,
#                       fifo-setup.pc, and the simulated driver
#   fifo-emulate        the emulated chip's command and its manual page, where umockdev is
#   python3-fifo-setup  the Python package, where it is built
# Their dependencies come from the shared libraries the binaries really use
# (dpkg-shlibdeps).
# Who the packages and their changelog name as Maintainer: whoever builds
# them for others sets it, as Debian's own tools take DEBFULLNAME and
# DEBEMAIL. The placeholder stands until someone does.
set(_maintainer "fifo-setup developers <fifo-setup@example.org>")
if(DEFINED ENV{DEBEMAIL})
  if(DEFINED ENV{DEBFULLNAME})
    set(_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(_maintainer "$ENV{DEBEMAIL}")
  endif()
endif()
set(FIFO_SETUP_PACKAGE_MAINTAINER "${_maintainer}" CACHE STRING
  "Maintainer of the Debian packages, \"Name <address>\" (DEBFULLNAME and DEBEMAIL when set)")
if(FIFO_SETUP_PACKAGE_MAINTAINER MATCHES "@example\\.org>$")
  message(STATUS "The Debian packages name the placeholder Maintainer ${FIFO_SETUP_PACKAGE_MAINTAINER}; "
    "set FIFO_SETUP_PACKAGE_MAINTAINER (or DEBFULLNAME and DEBEMAIL) to name yours")
endif()
find_program(FIFO_GZIP gzip REQUIRED)
set(_doc_build "${CMAKE_CURRENT_BINARY_DIR}/package-doc")
configure_file(packaging/debian/changelog.in "${_doc_build}/changelog" @ONLY)
set(_pages fifo-setup.1 fifo-capture.1 fifo-eeprom.1 fifo-list.1)
if(TARGET fifo-emulate)
  list(APPEND _pages fifo-emulate.1)
endif()
# A tool with a table of options has its page made from it (fifo_man_page).
foreach(_page IN LISTS _pages)
  string(REPLACE ".1" "_man_page" _made ${_page})
  if(NOT TARGET ${_made})
    configure_file(packaging/man/${_page} "${_doc_build}/${_page}" @ONLY)
  endif()
endforeach()
# Compressed as Debian wants them: best compression, no name or time inside.
set(_docs changelog ${_pages})
list(TRANSFORM _docs PREPEND "${_doc_build}/" OUTPUT_VARIABLE _doc_sources)
list(TRANSFORM _doc_sources APPEND ".gz" OUTPUT_VARIABLE _doc_outputs)
add_custom_command(
  OUTPUT ${_doc_outputs}
  COMMAND ${FIFO_GZIP} -9nkf ${_docs}
  DEPENDS ${_doc_sources}
  WORKING_DIRECTORY "${_doc_build}")
add_custom_target(fifo_package_docs ALL DEPENDS ${_doc_outputs})
foreach(_page IN LISTS _pages)
  string(REPLACE ".1" "_man_page" _made ${_page})
  if(TARGET ${_made})
    add_dependencies(fifo_package_docs ${_made})
  endif()
endforeach()

# Each package carries its own copyright and changelog.
set(_components tools dev)
if(TARGET fifo-emulate)
  list(APPEND _components emulate)
endif()
if(TARGET fifo_python_native)
  list(APPEND _components python)
endif()
set(_package_python python3-fifo-setup)
set(_package_tools fifo-setup)
set(_package_dev libfifo-setup-dev)
set(_package_emulate fifo-emulate)
foreach(_component IN LISTS _components)
  install(FILES "${_doc_build}/changelog.gz" packaging/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package_${_component}} COMPONENT ${_component})
endforeach()
install(FILES "${_doc_build}/fifo-setup.1.gz" "${_doc_build}/fifo-capture.1.gz"
  "${_doc_build}/fifo-eeprom.1.gz" "${_doc_build}/fifo-list.1.gz"
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
if(TARGET fifo-emulate)
  install(FILES "${_doc_build}/fifo-emulate.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT emulate)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_components})
set(CPACK_PACKAGE_NAME fifo-setup)
set(CPACK_PACKAGE_VENDOR "fifo-setup developers")
set(CPACK_PACKAGE_CONTACT "${FIFO_SETUP_PACKAGE_MAINTAINER}")
# Each package's description starts with its own summary line, so none is
# put in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_INSTALL_DIRECTORY fifo-setup)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/${FIFO_SETUP_INSTALL_DRIVERDIR}" "${CMAKE_BINARY_DIR}/sim")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME fifo-setup)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "USB FIFO interface device set-up tool for FTDI chips
Puts one USB FIFO interface device, built on an FTDI chip, into synchronous
FIFO mode and reports each step, over libftdi1 and libusb; fifo-capture
streams the FIFO's data to a file and checks it; fifo-list shows every
board on the bus and what keeps each from streaming.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/debian/postinst"
  "${PROJECT_SOURCE_DIR}/packaging/debian/postrm")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libfifo-setup-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# A C program linked with the package links the C++ runtime by name
# (Install.cmake), which only the runtime's development package provides.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "fifo-setup (= ${PROJECT_VERSION})")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" _gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libstdc++-${_gcc_major}-dev | libstdc++-dev")
endif()
set(CPACK_COMPONENT_DEV_DESCRIPTION "USB FIFO interface device module for FTDI chips (development files)
The device module of fifo-setup for programs of your own: headers, static
libraries, the CMake package and the pkg-config file, and a simulated driver
for testing such programs without hardware.")

set(CPACK_DEBIAN_EMULATE_PACKAGE_NAME fifo-emulate)
set(CPACK_DEBIAN_EMULATE_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_EMULATE_PACKAGE_DEPENDS "umockdev")
set(CPACK_COMPONENT_EMULATE_DESCRIPTION "Runs a program over an emulated FTDI FIFO chip below libusb
fifo-emulate runs a program with an emulated FTDI chip on a USB bus of its
own, through umockdev, so that a program using libftdi1 or libusb can be
proven with no board: FIFOs, bus time, the latency timer and faults behave
as the silicon does.")
if(TARGET fifo_python_native)
  # For the Python the extension was built against: the next minor version
  # has another extension ABI.
  set(_python_now "${FIFO_PYTHON_VERSION_MAJOR}.${FIFO_PYTHON_VERSION_MINOR}")
  math(EXPR _python_next "${FIFO_PYTHON_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-fifo-setup)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "fifo-setup (= ${PROJECT_VERSION}), \
python3 (>= ${_python_now}~), python3 (<< ${FIFO_PYTHON_VERSION_MAJOR}.${_python_next})")
  # The bring-up example and readinto's arrays want numpy; the package
  # itself does not import it.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "USB FIFO interface device for FTDI chips (Python 3)
The fifo_setup package: opens the device by its serial number through
fifo-setup's driver, applies its synchronous FIFO set-up and moves blocks
at the chip's full rate, with reads into numpy arrays, waits that end on
Ctrl+C, and errors that name the driver's status. Scripts run unchanged
over the simulated driver or fifo-emulate's emulated chip.")
endif()
include(CPack)
