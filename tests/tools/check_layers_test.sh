#!/bin/sh
# The layer check on small trees of its own, with the tree's real graph: includes and links
# that point down pass; an include that points up or sideways, also through "..", through
# <...> or from the root, and a target that links a layer above its own, fail, and the report
# names the file, the line and the layers.
# Usage: check_layers_test.sh CHECK-LAYERS LAYERS-FILE SCRATCH-DIR
set -u
check=$1
layers=$2
scratch=$3

# Makes a tree whose files hold the given lines: "PATH|LINE" each.
tree() {
  rm -rf "$scratch"
  mkdir -p "$scratch"
  for entry in "$@"; do
    path=${entry%%|*}
    mkdir -p "$scratch/$(dirname "$path")"
    printf '%s\n' "${entry#*|}" >> "$scratch/$path"
  done
}

# A links file of targets in the scratch tree: "NAME DEFINED-IN SOURCE LINKS" each.
links() {
  : > "$scratch/links.txt"
  for entry in "$@"; do
    set -- $entry
    printf '%s|%s|%s|%s\n' "$1" "$scratch/$2" "$scratch/$3" "${4:-}" >> "$scratch/links.txt"
  done
}

run() {
  if [ -f "$scratch/links.txt" ]; then
    "$check" --layers "$layers" --root "$scratch" --links "$scratch/links.txt"
  else
    "$check" --layers "$layers" --root "$scratch"
  fi
}

fails=0
expect_pass() {
  if ! out=$(run); then
    echo "FAIL: $1 was refused: $out"
    fails=1
  fi
}
expect_refused() {
  out=$(run)
  status=$?
  if [ "$status" != 1 ] || [ "$out" != "$2" ]; then
    echo "FAIL: $1: status $status, report: $out"
    fails=1
  fi
}

tree 'pc/machine.h|// the machine' \
  'frontend/screen/console.h|#include "pc/machine.h"' \
  'frontend/flow/runner.cpp|#include "frontend/screen/console.h"' \
  'frontend/flow/runner.cpp|#include "runner.h"' \
  'frontend/flow/runner.cpp|#include <vector>' \
  'frontend/flow/runner.cpp|#include "../screen/console.h"' \
  'frontend/flow/runner.h|// the runner' \
  'frontend/info/title.cpp|/* #include "frontend/flow/runner.h" */'
links 'kv_screen frontend frontend/screen/console.h kv_pc' 'kv_pc pc pc/machine.h' \
  'kv_flow frontend frontend/flow/runner.cpp kv_screen;kv_pc;ncursesw'
expect_pass "includes and links that point down or stay in their layer"

tree 'pc/machine.h|// the machine' 'pc/machine.h|#include "frontend/screen/console.h"' \
  'frontend/screen/console.h|// the console'
expect_refused "an upward include" \
  'pc/machine.h:2: includes "frontend/screen/console.h": layer pc may not include layer screen'

tree 'frontend/info/title.cpp|#include "frontend/flow/main_flow.h"' \
  'frontend/flow/main_flow.h|// the main flow'
expect_refused "a sideways include" \
  'frontend/info/title.cpp:1: includes "frontend/flow/main_flow.h": layer info may not include layer flow'

tree 'frontend/info/title.cpp|#include "frontend/info/../flow/session.h"' \
  'frontend/info/menu.cpp|#include "../flow/session.h"' \
  'frontend/flow/session.h|// the session'
expect_refused "a sideways include through .." \
  'frontend/info/menu.cpp:1: includes "../flow/session.h" (frontend/flow/session.h): layer info may not include layer flow
frontend/info/title.cpp:1: includes "frontend/info/../flow/session.h" (frontend/flow/session.h): layer info may not include layer flow'

tree 'frontend/info/title.cpp|#include <frontend/flow/session.h>' \
  'frontend/flow/session.h|// the session'
expect_refused "an include in angle brackets that lands on a file of the tree" \
  'frontend/info/title.cpp:1: includes <frontend/flow/session.h>: layer info may not include layer flow'

tree 'pc/sys/children.cpp|#include "pc/host/terminal.h"' 'pc/host/terminal.h|// the terminal'
expect_refused "the host system's helpers using the terminal face" \
  'pc/sys/children.cpp:1: includes "pc/host/terminal.h": layer sys may not include layer host'

tree 'frontend/info/title.cpp|// the title' 'frontend/flow/runner.cpp|// the runner'
links 'kv_info frontend frontend/info/title.cpp kv_flow' 'kv_flow frontend frontend/flow/runner.cpp'
expect_refused "an upward link" \
  'frontend/CMakeLists.txt: target kv_info links kv_flow: layer info may not use layer flow'

tree 'elsewhere/tool.cpp|// a file of no layer'
expect_refused "a folder of no layer" \
  'elsewhere/tool.cpp: belongs to no layer (tools/layers.txt names the layers)'

rm -rf "$scratch"
[ "$fails" = 0 ] && echo "the layer check passes what points down and refuses the rest"
exit $fails
