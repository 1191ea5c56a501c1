#!/usr/bin/env bash
# scripts/install-deps.sh for a user who is not root, over a stand-in sudo
# that logs what it is asked: a sudo that needs no password (a locked
# password with a NOPASSWD rule, where `sudo -v` would still ask) is used
# without a prompt, on a terminal or not; one that needs a password is asked
# once on a terminal, and without one the user gets the message to run as
# root, with nothing installed.
set -euo pipefail
script=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in bash dpkg-query grep cat env dirname mkdir tail; do
  ln -s "$(command -v "$tool")" "$fake/$tool"
done
printf '#!/bin/sh\necho 1000\n' > "$fake/id"
cat > "$fake/sudo" <<'SUDO'
#!/bin/sh
echo "sudo $*" >> "$FAKE_LOG"
# As sudo does: a NOPASSWD rule lets a command run without a password, but
# -v checks the user's own, which a locked one never passes.
case "$1 ${2:-}" in
"-n true") [ "$FAKE_SUDO" = nopasswd ] && exit 0; echo "sudo: a password is required" >&2; exit 1 ;;
-n*) echo "sudo: a password is required" >&2; exit 1 ;;
-v*) [ "$FAKE_SUDO" = password ] && exit 0; echo "sudo: no password was provided" >&2; exit 1 ;;
esac
exec "$@"
SUDO
printf '#!/bin/sh\necho "apt-get $*" >> "$FAKE_LOG"\n' > "$fake/apt-get"
chmod +x "$fake/id" "$fake/sudo" "$fake/apt-get"

# sudo's kind, a terminal or not, the status, and the calls sudo must see.
cases=(
  "nopasswd none 0 sudo -n true|sudo apt-get update|apt-get update|sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends fifo-setup-no-such-package|apt-get install -y --no-install-recommends fifo-setup-no-such-package"
  "nopasswd tty 0 sudo -n true|sudo apt-get update|apt-get update|sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends fifo-setup-no-such-package|apt-get install -y --no-install-recommends fifo-setup-no-such-package"
  "password none 1 sudo -n true"
  "password tty 0 sudo -n true|sudo -v|sudo apt-get update|apt-get update|sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends fifo-setup-no-such-package|apt-get install -y --no-install-recommends fifo-setup-no-such-package"
)
for entry in "${cases[@]}"; do
  read -r kind terminal want calls <<<"$entry"
  log="$fake/calls-$kind-$terminal"
  : > "$log"
  command=(env PATH="$fake" FAKE_SUDO="$kind" FAKE_LOG="$log" FIFO_SETUP_INSTALL_LOG="$fake/apt.log"
           "$fake/bash" "$script" fifo-setup-no-such-package)
  set +e
  if [ "$terminal" = tty ]; then
    # script(1) gives the command a terminal of its own.
    err=$(script -qec "$(printf '%q ' "${command[@]}")" /dev/null 2>&1)
  else
    err=$("${command[@]}" 2>&1 </dev/null)
  fi
  status=$?
  set -e
  got=$(paste -sd '|' "$log")
  [ "$got" = "$calls" ] || { echo "FAILED: $kind sudo, $terminal: the calls were: $got"; exit 1; }
  [ "$status" -eq "$want" ] || { echo "FAILED: $kind sudo, $terminal: exited $status: $err"; exit 1; }
  if [ "$want" -ne 0 ]; then
    grep -q '^Install them as root' <<<"$err" || { echo "FAILED: $kind sudo, $terminal: no message: $err"; exit 1; }
  fi
  echo "$kind sudo, $terminal: exit $status, ${calls//|/; }"
done
echo "install-deps uses sudo as each kind allows"
