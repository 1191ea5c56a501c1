#!/usr/bin/env bash
# scripts/install-deps.sh for a user who is not root and has no sudo: one
# clear message naming what is missing and the command to run as root, and a
# failing status; never a bare "command not found".
set -euo pipefail
script=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in bash dpkg-query grep cat; do
  ln -s "$(command -v "$tool")" "$fake/$tool"
done
printf '#!/bin/sh\necho 1000\n' > "$fake/id"
chmod +x "$fake/id"

set +e
err=$(PATH="$fake" "$fake/bash" "$script" fifo-setup-no-such-package 2>&1 >/dev/null </dev/null)
status=$?
set -e
echo "$err"
[ "$status" -ne 0 ] || { echo "FAILED: exited 0"; exit 1; }
grep -q 'not installed: fifo-setup-no-such-package$' <<<"$err" || { echo "FAILED: missing package not named"; exit 1; }
grep -q '^    apt-get update && apt-get install --no-install-recommends fifo-setup-no-such-package$' <<<"$err" \
  || { echo "FAILED: no command to run as root"; exit 1; }
! grep -q 'not found' <<<"$err" || { echo "FAILED: a command was not found"; exit 1; }

# With nothing installed, each command's one message names all it needs:
# make test every package of every suite, the demo only the tools' own. A
# folder of its own, whose dpkg-query is a file, not a link to the real one.
bare=$(mktemp -d)
trap 'rm -rf "$fake" "$bare"' EXIT
for tool in bash grep cat; do
  ln -s "$(command -v "$tool")" "$bare/$tool"
done
printf '#!/bin/sh\necho 1000\n' > "$bare/id"
printf '#!/bin/sh\nexit 1\n' > "$bare/dpkg-query"
chmod +x "$bare/id" "$bare/dpkg-query"
for set in test demo; do
  set +e
  err=$(PATH="$bare" "$bare/bash" "$script" --for "$set" 2>&1 >/dev/null </dev/null)
  set -e
  [ "$(grep -c '^fifo-setup needs these Debian packages' <<<"$err")" -eq 1 ] \
    || { echo "FAILED: --for $set did not give one message: $err"; exit 1; }
  echo "--for $set: $(grep '^fifo-setup needs' <<<"$err")"
done
needs_test=$(PATH="$bare" "$bare/bash" "$script" --for test 2>&1 </dev/null | head -1 || true)
for package in libgtest-dev umockdev usbutils clang lintian g++-mingw-w64-x86-64 wine64; do
  grep -qw -- "$package" <<<"$needs_test" || { echo "FAILED: make test's message lacks $package"; exit 1; }
done
needs_demo=$(PATH="$bare" "$bare/bash" "$script" --for demo 2>&1 </dev/null | head -1 || true)
for package in libgtest-dev umockdev clang-format lintian strace wine64; do
  ! grep -qw -- "$package" <<<"$needs_demo" || { echo "FAILED: the demo asks for $package"; exit 1; }
done
# CPack's Debian generator and dpkg-shlibdeps, which nothing else pulls in.
needs_package=$(PATH="$bare" "$bare/bash" "$script" --for package 2>&1 </dev/null | head -1 || true)
for package in file dpkg-dev cmake; do
  grep -qw -- "$package" <<<"$needs_package" || { echo "FAILED: make package's message lacks $package"; exit 1; }
done
echo "install-deps names what each command needs"
