# Warnings are errors everywhere; the sanitizers go on for the test build.
if(MSVC)
  add_compile_options(/W4 /WX /permissive-)
else()
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror)
endif()

if(FIFO_SETUP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # RUNPATH, not RPATH: the loader's ordinary LD_LIBRARY_PATH can stand
  # another driver provider in for the one beside the tool.
  add_link_options(-Wl,--enable-new-dtags)
endif()

if(MINGW)
  # A self-contained program: only the driver DLL and Windows' own DLLs are
  # left for the loader to find.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
