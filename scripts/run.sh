#!/usr/bin/env bash
# Sets up the machine, builds the program alone (not the tests) and starts it; arguments go to the program.
# Only the set-up needs root. Run through sudo, the program is started as the user who called sudo, not as
# root: its settings and the state files and sidecars it writes beside the photos are that user's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh vornetta
program=./build/src/app/vornetta
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  uid="$(id -u "$SUDO_USER")" || { echo "run.sh: no user named $SUDO_USER" >&2; exit 1; }
  # runuser sets HOME, USER, LOGNAME and SHELL to the user's and keeps the rest of the environment (DISPLAY,
  # XAUTHORITY, WAYLAND_DISPLAY). sudo drops XDG_RUNTIME_DIR, through which a Wayland display is reached.
  if [ -d "/run/user/$uid" ]; then export XDG_RUNTIME_DIR="/run/user/$uid"; fi
  exec runuser -u "$SUDO_USER" -- "$program" "$@"
fi
exec "$program" "$@"
