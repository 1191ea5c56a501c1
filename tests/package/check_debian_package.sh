#!/usr/bin/env bash
# Builds the Debian packages from this build tree and checks them as a user
# would meet them: lintian, the files and their modes, and, unpacked into a
# throwaway root, the tool, a program of a user's own in C++ and in C built
# against that root alone (find_package and pkg-config) and run over the packaged
# simulated driver, fifo-emulate running the packaged tool, and the Python
# package over the packaged drivers.
set -euo pipefail
build=$1
serial=${FIFO_TEST_DEVICE_SERIAL:?the serial the build opens}
consumer_source=$2
work="$build/package-check"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
debs=()
for name in fifo-setup libfifo-setup-dev fifo-emulate python3-fifo-setup; do
  found=("$work/${name}"_*_*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "expected one ${name}_VERSION_ARCH.deb, found: ${found[*]}"
  debs+=("${found[0]}")
  echo "package: $(basename "${found[0]}")"
done
deb=${debs[0]}

lintian_out=$(lintian --fail-on error --display-info "${debs[@]}" 2>&1) || { echo "$lintian_out"; fail "lintian reported errors"; }
lintian_out=$(grep -v 'root privileges' <<<"$lintian_out" || true)
echo "lintian: ${lintian_out:-no tags}"
warnings=$(grep '^W:' <<<"$lintian_out" || true)
[ -z "$warnings" ] || fail "lintian warnings: $warnings"

expect_depends() {
  local package=$1
  shift
  local depends
  depends=$(dpkg-deb -f "$package" Depends)
  echo "depends of $(basename "$package"): $depends"
  for library in "$@"; do
    grep -q "$library" <<<"$depends" || fail "$(basename "$package") Depends lacks $library"
  done
}
expect_depends "${debs[0]}" libftdi1-2 libusb-1.0-0 libc6
expect_depends "${debs[1]}" "fifo-setup (= " "libstdc++-dev"
expect_depends "${debs[2]}" libumockdev0 umockdev
expect_depends "${debs[3]}" "fifo-setup (= " "python3 (>= " "python3 (<< "

root="$work/root"
for package in "${debs[@]}"; do
  dpkg-deb -x "$package" "$root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir="$root/usr/lib/$multiarch"
simdir="$libdir/fifo-setup/sim"
rule=$(dpkg-deb -c "$deb" | grep ' ./usr/lib/udev/rules.d/60-fifo-setup.rules$') || fail "udev rule not under /usr/lib/udev/rules.d"
[[ $rule == -rw-r--r--\ root/root* ]] || fail "udev rule mode or owner: $rule"
for file in usr/bin/fifo-setup usr/bin/fifo-capture usr/bin/fifo-eeprom usr/bin/fifo-list \
            usr/share/man/man1/fifo-eeprom.1.gz usr/share/man/man1/fifo-list.1.gz \
            "usr/lib/$multiarch/fifo-setup/libfifo-setup-driver.so" \
            "usr/lib/$multiarch/fifo-setup/sim/libfifo-setup-driver.so" \
            usr/include/fifo_setup/device.h usr/include/fifo_setup/ftd2xx_api.h \
            usr/include/fifo_setup/process_services.h "usr/lib/$multiarch/libfifo_device.a" \
            "usr/lib/$multiarch/pkgconfig/fifo-setup.pc" "usr/lib/$multiarch/cmake/fifo-setup/fifo-setupConfig.cmake"; do
  [ -e "$root/$file" ] || fail "missing /$file"
done
[ ! -e "$root/usr/include/ftd2xx_api.h" ] || fail "ftd2xx_api.h at the top of include/"
for file in usr/bin/fifo-emulate "usr/lib/$multiarch/fifo-emulate/libfifo-emulate-preload.so" \
            "usr/lib/$multiarch/fifo-emulate/libfifo-emulate-chip.so" \
            usr/share/man/man1/fifo-emulate.1.gz; do
  [ -e "$root/$file" ] || fail "missing /$file"
done
# The manual page names the files where they are, each in the package it names.
page=$(zcat "$root/usr/share/man/man1/fifo-setup.1.gz")
for file in $(sed -n 's/^\.I \(\/.*\)/\1/p' <<<"$page"); do
  [ -e "$root$file" ] || fail "fifo-setup(1) names $file, which no package installs"
done
dpkg-deb -c "${debs[0]}" | grep -q "/usr/lib/$multiarch/fifo-setup/sim/" && fail "fifo-setup carries the simulated driver"
dpkg-deb -c "${debs[0]}" | grep -q '/usr/include/' && fail "fifo-setup carries the developers' headers"
dpkg-deb -c "${debs[1]}" | grep -q '/usr/bin/' && fail "libfifo-setup-dev carries the tools"

# The tool with no device, then with the simulated driver in its place.
set +e
out=$("$root/usr/bin/fifo-setup" | od -An -tx1 | tr -d ' \n')
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 1 ] || fail "unpacked tool with no device exited $status"
# "FT_Open failed \r\n"
[ "$out" = 46545f4f70656e206661696c6564200d0a ] || fail "unpacked tool printed the bytes $out"
full=$(LD_LIBRARY_PATH="$simdir" FIFO_SIM_SCENARIO="device=$serial" "$root/usr/bin/fifo-setup" | tr -d '\r')
[ "$(wc -l <<<"$full")" -eq 8 ] && grep -q '^Timeouts is set$' <<<"$full" || fail "tool over the packaged simulated driver printed: $full"
echo "tool: no device exits 1 with FT_Open failed; over the packaged simulator the full run"
set +e
listed=$(LD_LIBRARY_PATH="$simdir" FIFO_SIM_SCENARIO="device=$serial" "$root/usr/bin/fifo-list")
status=$?
set -e
[ "$status" -eq 0 ] && grep -q "^$serial: FT232H .*; ready\$" <<<"$listed" &&
  grep -q '^verdict: 1 board, 1 ready$' <<<"$listed" || fail "fifo-list over the packaged simulator exited $status: $listed"
echo "fifo-list: over the packaged simulator, the board ready"

check_consumer() {
  local how=$1 program=$2
  readelf -d "$program" | grep -q '(RUNPATH)' || fail "$how consumer has no RUNPATH"
  ! readelf -d "$program" | grep -q '(RPATH)' || fail "$how consumer has an old-style RPATH"
  ! readelf -d "$program" | grep '(RUNPATH)' | grep -q '/\.\./' || fail "$how consumer's RUNPATH has /../"
  local got
  got=$(LD_LIBRARY_PATH="$simdir" FIFO_SIM_SCENARIO="device=$serial;loopback" "$program" | tr -d '\r')
  [ "$got" = $'FT_Open OK \nwritten=8 read=8 match=1' ] || fail "$how consumer printed: $got"
  echo "$how consumer: $got"
}

cmake -S "$consumer_source" -B "$work/find-package" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF >/dev/null
cmake --build "$work/find-package" >/dev/null
check_consumer find_package "$work/find-package/capture_example"
check_consumer "find_package (C)" "$work/find-package/capture_example_c"
# A project of C alone links with the C compiler, which brings no C++ runtime.
cmake -S "$consumer_source/c_only" -B "$work/find-package-c-only" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF >/dev/null
cmake --build "$work/find-package-c-only" >/dev/null
check_consumer "find_package (C only)" "$work/find-package-c-only/capture_example_c"

# The unpacked root stands in for /, as a sysroot.
plain=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags --libs fifo-setup)
[[ $plain != *"/../"* ]] || fail "pkg-config gives paths with /../: $plain"
[[ $plain == *"-Wl,-rpath,/usr/lib/$multiarch/fifo-setup"* ]] || fail "pkg-config's run path: $plain"
echo "pkg-config: $plain"
flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR="$root" \
        pkg-config --cflags --libs fifo-setup)
c++ -std=c++17 -o "$work/pkg-config-capture" "$consumer_source/capture_example.cpp" $flags
check_consumer pkg-config "$work/pkg-config-capture"
# The same in C, with the C compiler alone.
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/pkg-config-capture-c" \
  "$consumer_source/capture_example_c.c" $flags
check_consumer "pkg-config (C)" "$work/pkg-config-capture-c"

# fifo-emulate from the packages runs the packaged tool over the emulated
# chip, on each transport.
for transport in socket inprocess; do
  emulated=$("$root/usr/bin/fifo-emulate" --transport $transport -- "$root/usr/bin/fifo-setup" |
             tr -d '\r')
  [ "$(wc -l <<<"$emulated")" -eq 8 ] && grep -q '^Timeouts is set$' <<<"$emulated" \
    || fail "packaged fifo-emulate over the packaged tool ($transport) printed: $emulated"
done
echo "fifo-emulate: the packaged tool's eight lines over the emulated chip, both transports"

# The C program of the device module's page, built as the page says against
# the unpacked root and run under its fifo-emulate: pkg-config takes the root
# as its sysroot, and the loader finds the driver there, not in /usr.
checks=$(cd "$(dirname "$0")/.." && pwd)
PKG_CONFIG_SYSROOT_DIR="$root" LD_LIBRARY_PATH="$libdir/fifo-setup" \
  "$checks/docs/check_device_module_example.py" "$checks/../docs/device-module.md" "$root/usr" \
  || fail "the device module's page example against the packages"

# The Python package from its own folder, finding the packaged driver by its
# run path, and the packaged simulated driver in its place.
python_dir="$root/usr/lib/python3/dist-packages"
missing=$(PYTHONPATH="$python_dir" /usr/bin/python3 -c '
import fifo_setup
try:
    fifo_setup.Device()
except fifo_setup.DriverError as e:
    print(e.name)')
[ "$missing" = FT_DEVICE_NOT_FOUND ] || fail "packaged Python package with no device: $missing"
looped=$(PYTHONPATH="$python_dir" LD_LIBRARY_PATH="$simdir" FIFO_SIM_SCENARIO="device=$serial;loopback" \
  /usr/bin/python3 -c 'import fifo_setup; d = fifo_setup.Device(); d.configure(strict=True); d.write(b"abc"); print(d.read(3)); d.close()')
[ "$looped" = "b'abc'" ] || fail "packaged Python package over the packaged simulator: $looped"
recommends=$(dpkg-deb -f "${debs[3]}" Recommends)
[ "$recommends" = python3-numpy ] || fail "python3-fifo-setup Recommends: $recommends"
example="$root/usr/share/doc/python3-fifo-setup/examples/bring_up.py"
brought_up=$(PYTHONPATH="$python_dir" LD_LIBRARY_PATH="$simdir" FIFO_SIM_SCENARIO="device=$serial;loopback" \
  /usr/bin/python3 "$example" loopback) || fail "the packaged example failed: $brought_up"
[ "$brought_up" = "loopback: 1048576 bytes came back unchanged" ] || fail "the packaged example printed: $brought_up"
echo "python3-fifo-setup: no device raises FT_DEVICE_NOT_FOUND; over the packaged simulator a loopback, and its example's; recommends $recommends"
# The packaged example as its docstring gives it, in its folder, over the
# packaged fifo-emulate, with Debian's python3.
commands=$(sed -n 's/^    \(fifo-emulate .*\)$/\1/p' "$example")
[ "$(wc -l <<<"$commands")" -ge 2 ] || fail "the packaged example's docstring gives the commands: $commands"
while read -r command; do
  ran=$(cd "$(dirname "$example")" && export PATH="$root/usr/bin:$PATH" PYTHONPATH="$python_dir" &&
    eval "${command//python3//usr/bin/python3}" 2>&1 </dev/null) || fail "the packaged example, run as $command: $ran"
  [[ $ran =~ ^(loopback|stream):\ .*(unchanged|\ 0\ breaks\ in\ the\ counter)$ ]] || fail "$command printed: $ran"
  echo "$command: $ran"
done <<<"$commands"
