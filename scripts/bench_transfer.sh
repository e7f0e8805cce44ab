#!/bin/bash
# Benchmarks of the file jobs against the system's tools on the same files, in one run:
#   copy of about 2 GB of 24-megapixel photos   vs  cp --preserve=timestamps + sync
#   move across file systems (/dev/shm -> disk)  vs  mv
#   export of 50 photos at 2048 px, quality 85   vs  vipsthumbnail -s 2048 in as many processes as the export
#                                                    renders photos at once (transfer_bench export-threads)
# Usage: scripts/bench_transfer.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?build dir}
work=${2:-/tmp/vn_bench_transfer}
bench="$build/tests/transfer/transfer_bench"
photo=$(find "$(dirname "$0")/../node_modules/exif/test" -name '*.jpg' -size +5M | head -1)
[ -n "$photo" ] || { echo "no 24-megapixel sample photo found" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work/src" "$work/ours" "$work/cp"
count=${COUNT:-310}
for i in $(seq -w 1 "$count"); do cp "$photo" "$work/src/DSC_$i.JPG"; done
sync
du -sh "$work/src"

t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }

ours=$( { /usr/bin/time -f %e "$bench" copy "$work/src" "$work/ours" >/dev/null; } 2>&1 | tail -1)
theirs=$(t bash -c "cp --preserve=timestamps '$work'/src/* '$work/cp/' && sync")
echo "copy: ours ${ours}s, cp+sync ${theirs}s"

shm=/dev/shm/vn_bench_move; rm -rf "$shm"; mkdir -p "$shm/a" "$shm/b" "$work/mv_ours" "$work/mv_theirs"
n=60
ls "$work/src" | head -$n | while read -r f; do cp "$work/src/$f" "$shm/a/"; cp "$work/src/$f" "$shm/b/"; done
ours=$( { /usr/bin/time -f %e "$bench" move "$shm/a" "$work/mv_ours" >/dev/null; } 2>&1 | tail -1)
theirs=$(t bash -c "mv '$shm'/b/* '$work/mv_theirs/' && sync")
echo "move across file systems ($n files): ours ${ours}s, mv+sync ${theirs}s"
rm -rf "$shm"

mkdir -p "$work/ex_src" "$work/ex_ours" "$work/ex_vips"
ls "$work/src" | head -50 | while read -r f; do ln "$work/src/$f" "$work/ex_src/$f"; done
ours=$( { /usr/bin/time -f %e "$bench" export "$work/ex_src" "$work/ex_ours" 2048 85 >/dev/null; } 2>&1 | tail -1)
threads=$("$bench" export-threads)
# The 50 photos dealt out to $threads vipsthumbnail processes running at once.
theirs=$(t bash -c "ls '$work'/ex_src/* | xargs -d '\n' -P $threads -n $(( (50 + threads - 1) / threads )) vipsthumbnail -s 2048 -o '$work/ex_vips/%s.jpg[Q=85]'")
echo "export of 50 photos at 2048 px ($threads threads): ours ${ours}s ($(echo "50 / $ours" | bc -l | cut -c1-5) photos/s), vipsthumbnail in $threads processes ${theirs}s ($(echo "50 / $theirs" | bc -l | cut -c1-5) photos/s)"
rm -rf "$work"
