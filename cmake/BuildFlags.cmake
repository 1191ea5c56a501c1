# Warnings are errors everywhere; the sanitizers go on for the test build.
if(MSVC)
  add_compile_options(/W4 /WX /permissive-)
else()
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror)
endif()

# Clang proves that each lock guards what it is declared to guard; the beta
# part of the analysis checks the orders locks are declared to be taken in.
set(FIFO_THREAD_SAFETY_FLAGS -Wthread-safety -Wthread-safety-beta)
if(FIFO_SETUP_THREAD_SAFETY)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${FIFO_THREAD_SAFETY_FLAGS}>")
endif()

if(FIFO_SETUP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT FIFO_SETUP_SANITIZE)
  # The checked forms of the C library's string and memory calls, as Debian
  # builds its packages.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  # Each function and object in a section of its own, so a program linked
  # with the runtime inside it keeps only what it calls.
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # RUNPATH, not RPATH: the loader's ordinary LD_LIBRARY_PATH can stand
  # another driver provider in for the one beside the tool.
  add_link_options(-Wl,--enable-new-dtags -Wl,-z,relro,-z,now)
endif()

if(MINGW)
  # A self-contained program: only the driver DLL and Windows' own DLLs are
  # left for the loader to find.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# The tool and its driver libraries carry the C++ and GCC runtimes within
# them, as the Windows program does: loading and relocating the shared C++
# runtime was most of the tool's start-up. Libraries not used are not linked.
# The sanitizers bring runtimes of their own and keep the shared ones.
function(fifo_link_runtime_statically target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT FIFO_SETUP_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed
      -Wl,--gc-sections)
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY")
      # The runtime inside a library stays its own: only the driver API leaves
      # it. Hiding the runtime's archives is not enough: the library's own
      # instances of the runtime's templates would leave it too, and a C++
      # program's copies of them, or its shared runtime's, would take the
      # library's calls, allocating with the program's operator new what the
      # library then frees with its own.
      target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL
        "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/driver_exports.map")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
        "${PROJECT_SOURCE_DIR}/cmake/driver_exports.map")
    endif()
  endif()
endfunction()

# A tool finds its driver provider in the package's own library folder, in
# the build tree as once installed: one folder, the same relative path, and
# the loader sent nowhere else first. A tool that carries the libftdi
# adapter inside it (driver/provider_choice) needs no run path, and has none: the
# loader would search it for every library. Windows finds the DLL beside the
# program.
function(fifo_find_driver_beside target)
  if(NOT WIN32 AND NOT TARGET fifo_driver_linked)
    set_target_properties(${target} PROPERTIES
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "$ORIGIN/../${FIFO_SETUP_INSTALL_DRIVERDIR}")
  endif()
endfunction()
