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
