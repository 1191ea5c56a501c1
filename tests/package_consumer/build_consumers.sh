#!/usr/bin/env bash
# Installs the build under a prefix and builds a user's own programs against
# that prefix alone, each way the docs give: find_package from a project of
# C and C++, find_package from a project of C alone, and pkg-config with the
# C compiler alone. A build that fails shows its output.
#   build_consumers.sh BUILD_DIR PREFIX OUT_DIR
# leaves OUT_DIR/c-and-cxx/, OUT_DIR/c-only/ and OUT_DIR/pkg-config/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
prefix=$2
out=$3
rm -rf "$prefix" "$out"
mkdir -p "$out/pkg-config"
step() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; echo "FAILED: $*"; exit 1; }
}

step "$out/install.log" cmake --install "$build" --prefix "$prefix"
for project in c-and-cxx:"$here" c-only:"$here/c_only"; do
  name=${project%%:*}
  step "$out/$name.log" cmake -S "${project#*:}" -B "$out/$name" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
  step "$out/$name.log" cmake --build "$out/$name"
done
pc=$(find "$prefix" -name fifo-setup.pc)
flags=$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs fifo-setup)
step "$out/pkg-config.log" cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$out/pkg-config/capture_example_c" \
  "$here/capture_example_c.c" $flags
echo "consumers built: c-and-cxx, c-only, pkg-config"
