#!/usr/bin/env bash
# Sets up the machine, builds the program alone (not the tests) and starts it. Only the set-up needs root: run
# through sudo, the packages are installed as root and the rest is done as the user who called sudo
# (scripts/caller.sh), so the build is theirs and the program's settings and the state files and sidecars it
# writes beside the photos are too.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/caller.sh
bash scripts/setup.sh
in_clone bash scripts/build.sh vornetta
program=./build/src/app/vornetta
if through_sudo; then
  # sudo drops XDG_RUNTIME_DIR, through which a Wayland display is reached; DISPLAY and XAUTHORITY are kept.
  uid="$(id -u "$SUDO_USER")" || { echo "run.sh: no user named $SUDO_USER" >&2; exit 1; }
  if [ -d "/run/user/$uid" ]; then export XDG_RUNTIME_DIR="/run/user/$uid"; fi
  exec runuser -u "$SUDO_USER" -- "$program"
fi
exec "$program"
