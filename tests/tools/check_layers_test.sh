#!/bin/sh
# tools/check-layers on small trees of its own: includes that point down pass; an include
# that points up or sideways fails, and the report names its file, line and layers.
# Usage: check_layers_test.sh CHECK-LAYERS SCRATCH-DIR
set -u
check=$1
scratch=$2

# Makes a tree whose files hold the given lines: "PATH|LINE" each.
tree() {
  rm -rf "$scratch"
  for entry in "$@"; do
    path=${entry%%|*}
    mkdir -p "$scratch/$(dirname "$path")"
    printf '%s\n' "${entry#*|}" >> "$scratch/$path"
  done
}

fails=0
expect_pass() {
  if ! out=$("$check" "$scratch"); then
    echo "FAIL: $1 was refused: $out"
    fails=1
  fi
}
expect_refused() {
  out=$("$check" "$scratch")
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
  'frontend/flow/runner.h|// the runner'
expect_pass "includes that point down or stay in their layer"

tree 'pc/machine.h|// the machine' 'pc/machine.h|#include "frontend/screen/console.h"' \
  'frontend/screen/console.h|// the console'
expect_refused "an upward include" \
  'pc/machine.h:2: includes "frontend/screen/console.h": layer pc may not include layer screen'

tree 'frontend/info/title.cpp|#include "frontend/flow/main_flow.h"' \
  'frontend/flow/main_flow.h|// the main flow'
expect_refused "a sideways include" \
  'frontend/info/title.cpp:1: includes "frontend/flow/main_flow.h": layer info may not include layer flow'

tree 'elsewhere/tool.cpp|// a file of no layer'
expect_refused "a folder of no layer" \
  'elsewhere/tool.cpp: belongs to no layer (tools/check-layers names the layers)'

rm -rf "$scratch"
[ "$fails" = 0 ] && echo "the layer check passes what points down and refuses the rest"
exit $fails
