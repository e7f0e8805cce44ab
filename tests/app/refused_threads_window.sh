#!/usr/bin/env bash
# The real program's window under Xvfb (Mesa's software OpenGL) while the system refuses threads: every
# thread, or one of the software renderer's own drawing threads, through the refusing pthread_create
# preloaded (VN_REFUSE_THREADS). The window must draw (a line in its frame log) and end with status 0 on
# SIGTERM; when the renderer's threads were the environment's choice (LP_NUM_THREADS), the program cannot
# draw and must end with status 1 and say so, never wait for ever. Exit 77 (skipped) when Xvfb is missing.
# Usage: tests/app/refused_threads_window.sh VORNETTA_BINARY REFUSING_PRELOAD
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"

binary="$1"
preload="$2"
command -v Xvfb >/dev/null || { echo "refused threads window: SKIP: Xvfb missing"; exit 77; }
[ -x "$binary" ] || { echo "refused threads window: FAIL: no program at $binary"; exit 1; }
[ -f "$preload" ] || { echo "refused threads window: FAIL: no preload library at $preload"; exit 1; }
# The program runs in a folder of its own: the paths must not depend on where this script was started.
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
preload="$(cd "$(dirname "$preload")" && pwd)/$(basename "$preload")"

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
trap xvfb_cleanup EXIT
failures=0

xvfb_start "$work/xvfb.log" || { echo "refused threads window: FAIL: Xvfb did not start"; xvfb_show_log; exit 1; }

# The software renderer's own file, whose calls the "in:" refusals count (Mesa's software driver).
renderer=swrast_dri

# name | VN_REFUSE_THREADS | LP_NUM_THREADS ("-": unset) | expected: "draws" or "ends"
cases=(
  "every thread refused|all|-|draws"
  "the renderer's second thread refused|in:$renderer:2|-|draws"
  "the renderer's first thread refused|in:$renderer:1|-|draws"
  "the renderer's threads chosen, its second refused|in:$renderer:2|4|ends"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name refusal lp expected <<<"$entry"
  run="$work/run"
  rm -rf "$run"
  mkdir -p "$run/data/Vornetta" "$run/runtime"
  chmod 700 "$run/runtime"
  echo '{"lang":"En","hide_about_on_startup":true}' >"$run/data/Vornetta/settings.json"
  env_args=(DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 LOCALAPPDATA="$run/data" XDG_RUNTIME_DIR="$run/runtime"
    VORNETTA_FRAME_LOG="$run/frames.log" LD_PRELOAD="$preload" VN_REFUSE_THREADS="$refusal"
    VN_REFUSE_THREADS_LOG=1)
  [ "$lp" = "-" ] || env_args+=(LP_NUM_THREADS="$lp")
  (cd "$run" && exec env -u LP_NUM_THREADS -u DBUS_SESSION_BUS_ADDRESS "${env_args[@]}" "$binary") \
    >"$run/out.log" 2>&1 &
  app_pid=$!
  # Drawn, or ended, within 30 s: a restart after the first frame's limit (5 s) included.
  for _ in $(seq 1 300); do
    [ -s "$run/frames.log" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  outcome=hung
  status=""
  if [ -s "$run/frames.log" ]; then
    outcome=draws
    kill -TERM "$app_pid"
    for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if ! kill -0 "$app_pid" 2>/dev/null; then
    status=0
    wait "$app_pid" || status=$?
    [ "$outcome" = draws ] || outcome=ends
  else
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  app_pid=""
  if [ "$refusal" != all ] && ! grep -q ": refused$" "$run/out.log"; then
    echo "refused threads window: note: $name: no call of $renderer was refused (another renderer?), not checked"
    continue
  fi
  ok=1
  case "$expected" in
    draws) [ "$outcome" = draws ] && [ "$status" = 0 ] || ok=0 ;;
    ends) [ "$outcome" = ends ] && [ "$status" = 1 ] && grep -q "the program cannot draw" "$run/out.log" || ok=0 ;;
  esac
  if [ "$ok" = 1 ]; then
    echo "refused threads window: ok: $name: $outcome, status $status"
  else
    echo "refused threads window: FAIL: $name: expected it $expected, it $outcome (status ${status:-none})"
    grep -v ": started$" "$run/out.log" | sed 's/^/  app: /' | tail -n 10
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] || exit 1
echo "refused threads window: PASS"
