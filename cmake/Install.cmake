# The installed tree, the same under any prefix, and the Debian package made
# from it:
#   bin/fifo-setup, bin/fifo-capture, bin/fifo-eeprom, bin/fifo-list  the tools, their driver inside
#   LIBDIR/fifo-setup/libfifo-setup-driver.so        the driver provider of the module's programs
#   LIBDIR/fifo-setup/sim/libfifo-setup-driver.so    the simulated driver
#   include/fifo_setup/                              the device module's headers
#   LIBDIR/libfifo_device.a, libfifo_services.a      the device module
#   LIBDIR/cmake/fifo-setup/, LIBDIR/pkgconfig/      find_package and pkg-config
#   lib/udev/rules.d/60-fifo-setup.rules             device access
#   bin/fifo-emulate, LIBDIR/fifo-emulate/           the emulated chip, where umockdev is
include(CMakePackageConfigHelpers)

# What a program that uses the module links: the module, the platform's
# process services and the chosen driver provider.
add_library(fifo_device_module INTERFACE)
set_target_properties(fifo_device_module PROPERTIES EXPORT_NAME device)
target_link_libraries(fifo_device_module INTERFACE fifo_device fifo_services)
# RUNPATH, not RPATH, in the user's program too, so LD_LIBRARY_PATH can stand
# the simulated driver in for the real one.
target_link_options(fifo_device_module INTERFACE "$<INSTALL_INTERFACE:LINKER:--enable-new-dtags>")
# The static libraries are C++ inside. A program linked by the C compiler,
# as in a project of C alone, gets no C++ runtime of its own, so the
# package names the one they were built against (libstdc++ for GCC), for
# CMake and pkg-config alike.
set(_cxx_runtime "${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES}")
list(FILTER _cxx_runtime INCLUDE REGEX "^(stdc\\+\\+|c\\+\\+|c\\+\\+abi)$")
list(REMOVE_DUPLICATES _cxx_runtime)
if(NOT _cxx_runtime)
  message(FATAL_ERROR "No C++ runtime among the compiler's libraries: ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES}")
endif()
target_link_libraries(fifo_device INTERFACE "$<INSTALL_INTERFACE:${_cxx_runtime}>")
target_link_libraries(fifo_services INTERFACE "$<INSTALL_INTERFACE:${_cxx_runtime}>")
list(TRANSFORM _cxx_runtime PREPEND "-l" OUTPUT_VARIABLE _pc_cxx_runtime)
list(JOIN _pc_cxx_runtime " " _pc_cxx_runtime)

set_target_properties(fifo_device PROPERTIES EXPORT_NAME device_core)
set_target_properties(fifo_services PROPERTIES EXPORT_NAME process_services)
set_target_properties(fifo_driver_api PROPERTIES EXPORT_NAME driver_api)

set(_export_targets fifo_device_module fifo_device fifo_services fifo_driver_api)
get_target_property(_driver_target fifo_driver ALIASED_TARGET)
get_target_property(_driver_imported ${_driver_target} IMPORTED)
if(_driver_imported)
  target_link_libraries(fifo_device_module INTERFACE "$<INSTALL_INTERFACE:${FIFO_SETUP_D2XX_LIBRARY}>" "$<BUILD_INTERFACE:fifo_driver>")
  set(_pc_driver_libs "${FIFO_SETUP_D2XX_LIBRARY}")
else()
  set_target_properties(${_driver_target} PROPERTIES EXPORT_NAME driver)
  target_link_libraries(fifo_device_module INTERFACE ${_driver_target})
  list(APPEND _export_targets ${_driver_target})
  set(_pc_driver_libs "-L\${driverdir} -lfifo-setup-driver -Wl,-rpath,\${driverdir} -Wl,--enable-new-dtags")
endif()

# Two components, as the Debian packages split them: the tools for users,
# the device module and the simulated driver for developers.
install(TARGETS fifo-setup fifo-capture fifo-eeprom fifo-list RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT tools)
install(TARGETS fifo_device fifo_services fifo_driver_api fifo_device_module EXPORT fifo-setupTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
if(NOT _driver_imported)
  install(TARGETS ${_driver_target} EXPORT fifo-setupTargets
    LIBRARY DESTINATION ${FIFO_SETUP_INSTALL_DRIVERDIR} COMPONENT tools)
endif()
install(TARGETS fifo_sim_driver LIBRARY DESTINATION ${FIFO_SETUP_INSTALL_SIMDIR} COMPONENT dev)
install(FILES
  device/include/fifo_setup/device.h
  process_services/include/fifo_setup/process_services.h
  driver_api/include/ftd2xx_api.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fifo_setup COMPONENT dev)
# udev reads packaged rules from lib/udev/rules.d; /etc is the administrator's.
install(FILES udev/60-fifo-setup.rules DESTINATION lib/udev/rules.d COMPONENT tools)
install(EXPORT fifo-setupTargets NAMESPACE fifo_setup:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fifo-setup
  COMPONENT dev)

configure_package_config_file(cmake/fifo-setupConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/fifo-setupConfig.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fifo-setup)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/fifo-setupConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/fifo-setupConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/fifo-setupConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fifo-setup COMPONENT dev)

# pkg-config: the prefix is the one installed to, written when the files are
# installed (a package's /usr, or --prefix), so the flags and the run path a
# program gets are plain absolute paths.
set(_pc_prefix "@_pc_prefix@")
configure_file(cmake/fifo-setup.pc.in "${CMAKE_CURRENT_BINARY_DIR}/fifo-setup.pc.in" @ONLY)
install(CODE "
  set(_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/fifo-setup.pc.in\"
    \"${CMAKE_CURRENT_BINARY_DIR}/fifo-setup.pc\" @ONLY)" COMPONENT dev)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/fifo-setup.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

include(DebianPackage)
