# Makes the wheel of fifo_setup, for a virtual environment: the package, its
# native module and the driver provider the module loads, which it then finds
# in the package's lib/ folder rather than where the Debian package puts it.
# A simulated driver first on LD_LIBRARY_PATH still takes its place. The
# build's values come from SETTINGS, which python/CMakeLists.txt writes; the
# wheel is made with the wheel module of the Python it is for.
#   cmake -DSETTINGS=FILE -DOUT=FOLDER -P make_wheel.cmake
cmake_minimum_required(VERSION 3.21)
include("${SETTINGS}")

# The tags of the Python the module was built for: cp311-cp311-linux_x86_64.
execute_process(
  COMMAND "${PYTHON}" -c "import sys, sysconfig; v = '%d%d' % sys.version_info[:2]; print('cp%s-cp%s%s-%s' % (v, v, sys.abiflags, sysconfig.get_platform().replace('-', '_').replace('.', '_')))"
  OUTPUT_VARIABLE tag OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(tree "${OUT}/fifo_setup-${VERSION}")
set(package "${tree}/fifo_setup")
file(REMOVE_RECURSE "${tree}")
file(GLOB old_wheels "${OUT}/fifo_setup-*.whl")
if(old_wheels)
  file(REMOVE ${old_wheels})
endif()
file(COPY ${SOURCES} DESTINATION "${package}")
file(COPY "${MODULE}" DESTINATION "${package}")
file(COPY "${DRIVER}" DESTINATION "${package}/lib")
get_filename_component(module_name "${MODULE}" NAME)
get_filename_component(driver_name "${DRIVER}" NAME)
file(RPATH_SET FILE "${package}/${module_name}" NEW_RPATH "$ORIGIN/lib")
# The build's debugging sections are most of the module's size, and the
# driver's; the Debian package leaves them out too.
if(STRIP)
  execute_process(COMMAND "${STRIP}" --strip-debug "${package}/${module_name}" "${package}/lib/${driver_name}"
    COMMAND_ERROR_IS_FATAL ANY)
endif()

set(dist_info "${tree}/fifo_setup-${VERSION}.dist-info")
file(WRITE "${dist_info}/METADATA" "Metadata-Version: 2.1
Name: fifo-setup
Version: ${VERSION}
Summary: The FTDI USB FIFO interface device from Python, set up as fifo-setup does
Requires-Python: ==${PYTHON_VERSION}.*
Requires-External: libftdi1
Requires-External: libusb-1.0
")
file(WRITE "${dist_info}/WHEEL" "Wheel-Version: 1.0
Generator: fifo-setup (python/wheel/make_wheel.cmake)
Root-Is-Purelib: false
Tag: ${tag}
")
file(WRITE "${dist_info}/top_level.txt" "fifo_setup\n")

execute_process(COMMAND "${PYTHON}" -m wheel pack --dest-dir "${OUT}" "${tree}"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${tree}")
message("${OUT}/fifo_setup-${VERSION}-${tag}.whl")
