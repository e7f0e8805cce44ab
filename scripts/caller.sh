#!/usr/bin/env bash
# Sourced by setup.sh, run.sh and test.sh, from the clone's top folder. Run through sudo, only the package
# installation needs root: `as_caller CMD…` runs CMD as the user who called sudo (runuser sets HOME, USER,
# LOGNAME and SHELL to theirs and keeps the rest of the environment), and `in_clone CMD…` does the same for
# the steps that write into the clone (node_modules/, build/) when the clone is that user's, so that a later
# build of theirs needs no root. Run as root itself, or as anyone else, both run CMD as it is.

through_sudo() {
  [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]
}

as_caller() {
  if through_sudo; then
    id -u "$SUDO_USER" >/dev/null 2>&1 || { echo "no user named $SUDO_USER" >&2; return 1; }
    runuser -u "$SUDO_USER" -- "$@"
  else
    "$@"
  fi
}

in_clone() {
  if through_sudo && [ "$(stat -c %u .)" = "$(id -u "$SUDO_USER" 2>/dev/null)" ]; then
    as_caller "$@"
  else
    "$@"
  fi
}
