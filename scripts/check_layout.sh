#!/usr/bin/env bash
# Fails when a module below the application (anything under src/ but src/app, or the framework) includes a
# header of src/app: the application sits on top of its modules, never the other way round.
set -euo pipefail
cd "$(dirname "$0")/.."
hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]app/' src QuorFramework \
         --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.inc' | grep -v '^src/app/' || true)
if [ -n "$hits" ]; then
  echo "layout: these files below src/app include from it:"
  echo "$hits"
  exit 1
fi
echo "layout: no module below src/app includes from it"
