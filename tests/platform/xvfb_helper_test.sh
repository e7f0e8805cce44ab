#!/usr/bin/env bash
# The Xvfb helper started by several scripts at the same moment: each gets a display of its own, served by its
# own Xvfb, which still runs once all of them have started. Exit 77 (skipped) when Xvfb or xdpyinfo is missing.
set -euo pipefail
helper="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/xvfb.sh"
for tool in Xvfb xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "xvfb helper: SKIP: $tool missing"; exit 77; }
done

scratch="$(mktemp -d)"
starters=()
cleanup() {
  touch "$scratch/done"
  wait "${starters[@]}" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

count=4
for i in $(seq 1 "$count"); do
  (
    source "$helper"
    trap xvfb_cleanup EXIT  # ends this start's Xvfb; the scratch folder is not the helper's `work`
    if xvfb_start "$scratch/xvfb-$i.log"; then echo "$display $xvfb_pid" >"$scratch/started-$i.tmp"; else echo "failed" >"$scratch/started-$i.tmp"; fi
    mv "$scratch/started-$i.tmp" "$scratch/started-$i"
    # Holds its Xvfb until the checks are done, as a screenshot script holds it while the program runs.
    while [ ! -e "$scratch/done" ]; do sleep 0.1; done
  ) &
  starters+=($!)
done

for _ in $(seq 1 900); do
  [ "$(ls "$scratch" | grep -c '^started-[0-9]*$')" -eq "$count" ] && break
  sleep 0.1
done

failures=0
fail() { echo "xvfb helper: FAIL: $*"; failures=$((failures + 1)); }
displays=()
for i in $(seq 1 "$count"); do
  [ -e "$scratch/started-$i" ] || { fail "start $i did not return within 90 s"; continue; }
  read -r d pid <"$scratch/started-$i"
  [ "$d" != "failed" ] || { fail "start $i: Xvfb did not start: $(tail -n 3 "$scratch/xvfb-$i.log")"; continue; }
  displays+=("$d")
  kill -0 "$pid" 2>/dev/null || fail "start $i: its Xvfb ($d, pid $pid) has ended: $(tail -n 3 "$scratch/xvfb-$i.log")"
  xdpyinfo -display "$d" >/dev/null 2>&1 || fail "start $i: display $d does not answer"
done
distinct="$(printf '%s\n' "${displays[@]}" | sort -u | wc -l)"
[ "$distinct" -eq "${#displays[@]}" ] || fail "the starts share displays: ${displays[*]}"

[ "$failures" -eq 0 ] || exit 1
echo "xvfb helper: PASS: $count simultaneous starts on displays ${displays[*]}, each with its own running Xvfb"
