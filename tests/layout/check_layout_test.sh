#!/usr/bin/env bash
# The layout check against small trees: each case starts from a tree that passes, changes one thing and
# expects the check to pass (0) or fail (1), and a failure to name what is wrong.
# Usage: check_layout_test.sh PATH/TO/check_layout.sh
set -euo pipefail
check=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A passing tree: areas a, b and c, where a may include b and b may include c.
base() {
  rm -rf "$scratch/tree" && mkdir -p "$scratch/tree" && cd "$scratch/tree"
  mkdir -p src/app/a src/app/b src/app/c src/mod QuorFramework/src
  cat >README.md <<'EOF'
# Fixture

## Layout

- The arrows:
  - `app` → `a`, `b`, `c`
  - `a` → `b`
  - `b` → `c`
  - `c` → none

## Licence

- `c` → `a` is not read: it is outside the Layout section.
EOF
  printf '#pragma once\n' >src/app/app.h
  printf '#include "app/app.h"\n#include "app/a/a.h"\n#include "app/c/c.h"\n' >src/app/main.cpp
  printf '#pragma once\n#include "app/app.h"\n#include "app/b/b.h"\n' >src/app/a/a.h
  printf '#include "app/a/a.h"\n#include "a_parts.h"\n' >src/app/a/a.cpp
  printf '#pragma once\n#include "app/c/c.h"\n' >src/app/b/b.h
  printf '#pragma once\n#include <vector>\n#include "records.h"\n' >src/app/c/c.h
  printf '#include "app/c/c.h"\n' >src/app/c/c.cpp
  printf '#pragma once\n' >src/mod/mod.h
}

# name | expected status | text the output must hold | shell commands that change the passing tree
cases=(
  "the passing tree|0|follow README.md's arrows|:"
  "an include along a listed arrow's opposite way|1|\`c\` includes \"app/a/a.h\" of \`a\`|echo '#include \"app/a/a.h\"' >>src/app/c/c.cpp"
  "an include that skips a step|1|\`a\` includes \"app/c/c.h\" of \`c\`, an arrow|echo '#include \"app/c/c.h\"' >>src/app/a/a.h"
  "an include in angle brackets|1|\`b\` includes \"app/a/a.h\"|echo '#include <app/a/a.h>' >>src/app/b/b.h"
  "an include through a parent folder|1|headers of src/app are included as app/AREA/NAME|echo '#include \"../a/a.h\"' >>src/app/c/c.cpp"
  "app.h including an area|1|app/app.h includes \"app/c/c.h\"|echo '#include \"app/c/c.h\"' >>src/app/app.h"
  "app.h including a header beside it|0|follow README.md's arrows|echo '#include \"app/version.h\"' >>src/app/app.h"
  "a circle in the README's arrows|1|go round in a circle|sed -i 's/^  - \`c\` → none$/  - \`c\` → \`a\`/' README.md"
  "a README arrow to no area|1|names \`d\`, which is no area|sed -i 's/^  - \`c\` → none$/  - \`c\` → \`d\`/' README.md"
  "an area without a README line|1|has no arrow line for \`e\`|mkdir src/app/e"
  "a module below the application including it|1|below src/app include from it|echo '#include \"app/app.h\"' >>src/mod/mod.h"
  "a thread started in src/app|1|src/app/b/b.cpp:1:    std::thread(work).detach();|echo '    std::thread(work).detach();' >src/app/b/b.cpp"
  "a joining thread in an area's header|1|name std::thread|echo 'std::jthread worker;' >>src/app/c/c.h"
  "a thread below the application|0|start no thread themselves|echo 'std::thread t;' >>src/mod/mod.h"
  "threads named in comments only|0|start no thread themselves|printf '// no std::thread here\nint a; /* nor a\n   std::jthread */ int b;\n' >src/app/b/b.cpp"
  "a thread after a block comment|1|src/app/b/b.cpp:3: std::thread t;|printf 'int a;\n/* one\n */ std::thread t;\n' >src/app/b/b.cpp"
  "a thread after a string that holds //|1|src/app/b/b.cpp:1:|echo 'auto u = \"http://x\"; std::thread t;' >src/app/b/b.cpp"
  "a thread in an .inl file|1|src/app/b/b.inl:1:|echo 'std::thread t;' >src/app/b/b.inl"
  "an include in an .inl file|1|\`c\` includes \"app/a/a.h\" of \`a\`|echo '#include \"app/a/a.h\"' >src/app/c/c.inl"
  "the records reached outside the library's two files|1|src/app/c/c.cpp:2:#include \"app/library/records_access.h\"|echo '#include \"app/library/records_access.h\"' >>src/app/c/c.cpp"
  "the records reached by the library's record edits|0|only the library reaches the records|mkdir src/app/library && echo '#include \"app/library/records_access.h\"' >src/app/library/record_edits.cpp; sed -i 's/^  - \`c\` → none$/  - \`c\` → none\n  - \`library\` → none/' README.md"
)

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r name want text change <<<"$c"
  base
  eval "$change"
  set +e
  out=$(bash "$check" "$scratch/tree" 2>&1)
  got=$?
  set -e
  if [ "$got" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $name: status $got (want $want), output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done
[ "$failures" -eq 0 ]
