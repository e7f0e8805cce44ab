#!/usr/bin/env bash
# Checks the include layering of the tree (the repository's, or the one given as the first argument):
#  1. no module below the application (anything under src/ but src/app, or the framework) includes a header of
#     src/app: the application sits on top of its modules, never the other way round;
#  2. between the areas of src/app, only the arrows that README.md's Layout section lists, one way, and no
#     circle among those arrows. Every area may include app/app.h, which includes no area itself;
#  3. nothing under src/app names std::thread (or std::jthread) outside comments: threads are started by the
#     module that owns their work, through its start_* function.
#  4. only the library's record_edits.cpp and folder.cpp include app/library/records_access.h, the one way to
#     the records App keeps private (see Records in src/app/app.h): every other write to them does not compile.
# The arrows are the Layout lines of the form "- `views` → `library`, `shell`"; `app` stands for the files
# directly in src/app. Each area (folder of src/app) has one such line, "- `pipeline` → none" for none.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
# The C++ files every rule reads, as grep's and find's arguments.
grep_sources=(--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.inc' --include='*.inl')
find_sources=(\( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' -o -name '*.inl' \))
failed=0
fail() {
  echo "layout: $1"
  failed=1
}

# [SECTION] Modules below the application

hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]app/' src QuorFramework "${grep_sources[@]}" \
         | grep -v '^src/app/' || true)
if [ -n "$hits" ]; then
  fail "these files below src/app include from it:"
  echo "$hits"
fi

# [SECTION] Arrows between the areas of src/app

areas=$(printf '%s\n' app; find src/app -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
# "from to" per allowed arrow, and "from from" for every area with a line, from the Layout section only.
arrows=$(awk '
  /^## / { on = ($0 ~ /^## Layout[[:space:]]*$/); next }
  on && /^[[:space:]]*- `[^`]+` → / {
    split($0, halves, " → ")
    match(halves[1], /`[^`]+`/); from = substr(halves[1], RSTART + 1, RLENGTH - 2)
    print from, from
    rest = halves[2]
    while (match(rest, /`[^`]+`/)) { print from, substr(rest, RSTART + 1, RLENGTH - 2); rest = substr(rest, RSTART + RLENGTH) }
  }' README.md)
for name in $(echo "$arrows" | tr ' ' '\n' | sort -u); do
  grep -qxF "$name" <<<"$areas" || fail "README.md's Layout names \`$name\`, which is no area of src/app"
done
for area in $areas; do
  grep -qxF "$area $area" <<<"$arrows" || fail "README.md's Layout has no arrow line for \`$area\`"
done
if ! loop=$(echo "$arrows" | tsort 2>&1 >/dev/null); then
  fail "the arrows of README.md's Layout go round in a circle:"
  echo "$loop" | grep -v 'input contains a loop' | sed 's/^tsort: /  /'
fi

# Every include of a src/app header by a file of src/app ("file:line:text"), judged against the arrows in one pass.
includes=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](app/|[^>"]*\.\./)' src/app \
             "${grep_sources[@]}" || true)
wrong=$(awk -v arrows="$arrows" '
  BEGIN { n = split(arrows, lines, "\n"); for (i = 1; i <= n; i++) allowed[lines[i]] = 1 }
  NF == 0 { next }
  {
    split($0, f, ":"); file = f[1]; where = f[1] ":" f[2]
    target = $0; sub(/^[^<"]*[<"]/, "", target); sub(/[>"].*$/, "", target)
    if (target ~ /\.\.\//) { print where " includes \"" target "\": headers of src/app are included as app/AREA/NAME"; next }
    rel = substr(file, 9); inner = substr(target, 5)
    from = (rel ~ /\//) ? substr(rel, 1, index(rel, "/") - 1) : "app"
    to = (inner ~ /\//) ? substr(inner, 1, index(inner, "/") - 1) : "app"
    if (inner == "app.h") next
    if (rel == "app.h" && to != "app")
      print where ": app/app.h includes \"" target "\"; it includes no area, so that every area may include it"
    else if (from != to && !((from " " to) in allowed))
      print where ": `" from "` includes \"" target "\" of `" to "`, an arrow README.md'"'"'s Layout does not list"
  }' <<<"$includes")
if [ -n "$wrong" ]; then
  failed=1
  echo "$wrong" | sed 's/^/layout: /'
fi

# [SECTION] Threads

# Each file with its comments blanked (a block comment keeps its line breaks, so that lines keep their numbers;
# string and character literals are skipped whole, so that "//" inside one starts no comment), then
# "file:line:text" for every line that still matches the Perl pattern in $LAYOUT_PATTERN.
read -r -d '' uncommented_matches <<'PERL' || true
s{("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|//[^\n]*|/\*.*?(?:\*/|\z)}
 { defined $1 ? $1 : " " . "\n" x ($& =~ tr/\n//) }gse;
my $n = 0;
for my $line (split /\n/, $_, -1) {
    ++$n;
    print "$ARGV:$n:$line\n" if $line =~ /$ENV{LAYOUT_PATTERN}/;
}
PERL
hits=$(find src/app -type f "${find_sources[@]}" -print0 | sort -z |
         LAYOUT_PATTERN='std::j?thread\b' xargs -0 -r perl -0777 -ne "$uncommented_matches")
if [ -n "$hits" ]; then
  fail "these files of src/app name std::thread; start threads through the owning module's start_* function:"
  echo "$hits"
fi

# [SECTION] The way to the records

hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]app/library/records_access\.h[>"]' src/app \
         "${grep_sources[@]}" | grep -vE '^src/app/library/(record_edits|folder)\.cpp:' || true)
if [ -n "$hits" ]; then
  fail "these files reach the records; only the library's record_edits.cpp and folder.cpp change them:"
  echo "$hits"
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "layout: no module below src/app includes from it; the areas of src/app follow README.md's arrows" \
  "and start no thread themselves; only the library reaches the records"
