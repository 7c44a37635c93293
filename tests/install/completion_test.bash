#!/bin/bash
# kvrate's bash completion, as bash runs it on <Tab>: the options, the values of those that
# take a fixed set, the commands, and the run ids of the history for compare and --baseline;
# every option of kvrate --help is offered. Each case runs with bash-completion loaded, as in a
# user's shell, and without it.
# Usage: completion_test.bash COMPLETION KVRATE SCRATCH
set -u
completion=$1 kvrate=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/programs" "$scratch/here"
failed=0

# A history of two runs, made by kvrate with a test program that writes its rate after as
# long a wait as its loops take at it (kvrate takes no rate a run cannot have measured).
cat >"$scratch/programs/kv1.exe" <<'STANDIN'
#!/bin/sh
sleep "$(awk -v n="$1" 'BEGIN { printf "%.6f", n / 17570000 }')"
printf 17570000.000000 > 'KV&&VVVQ.$$$'
STANDIN
chmod +x "$scratch/programs/kv1.exe"
db=$scratch/history.db
for run in 1 2; do
  "$kvrate" --only 16 --quiet --seconds 0.1 --programs "$scratch/programs" --db "$db" >/dev/null ||
    { echo "FAIL: kvrate could not record run $run with the stand-in program"; exit 1; }
done

help=$("$kvrate" --help)
run_options=$(printf '%s\n' "$help" | grep -E '^ {2,}-' | sed -E 's/^ +//; s/ {2,}.*//' |
  grep -Eo -- '--[a-z][a-z-]*' | sort | tr '\n' ' ')
usage_options() {
  # The usage line of the command and the lines that continue it.
  { printf '%s\n' "$help" |
      awk -v cmd="kvrate $1 " '/^(Usage:)? +kvrate / { on = index($0, cmd) > 0 }
                               /^(Usage:)? +kvrate / || /^ +\[/ { if (on) print; next }
                               { on = 0 }' | grep -Eo -- '--[a-z][a-z-]*'
    printf '%s\n' --help --version; } | sort | tr '\n' ' '
}

# The replies to the line, the cursor at its end, sorted and on one line.
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kvrate kvrate "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]} > 0)) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

cases=(
  "kvrate --on|--only "
  "kvrate --only |16 32 "
  "kvrate -o 3|32 "
  "kvrate --pin a|auto "
  "kvrate --copies |all "
  "kvrate --repeat |"
  "kvrate hi|history "
  "kvrate |compare history "
  "kvrate --db $db h|history "
  "kvrate --copies all |"
  "kvrate --quiet --|$run_options"
  "kvrate history --|$(usage_options history)"
  "kvrate compare --|$(usage_options compare)"
  "kvrate compare --db $db |1 2 last "
  "kvrate compare --db $db 1 l|last "
  "kvrate --db=$db --baseline |1 2 last "
  "kvrate --programs $scratch/pro|$scratch/programs "
)

run_cases() {
  local setting=$1 entry line expected got
  for entry in "${cases[@]}"; do
    line=${entry%%|*}
    expected=${entry#*|}
    got=$(cd "$scratch/here" && complete_line "${line/#kvrate/$kvrate}")
    if [[ $got != "$expected" ]]; then
      echo "FAIL ($setting): '$line<Tab>' gives '$got', not '$expected'" \
        "(missing: $(comm -23 <(tr ' ' '\n' <<<"$expected" | sort) <(tr ' ' '\n' <<<"$got" | sort) |
          tr '\n' ' ')extra: $(comm -13 <(tr ' ' '\n' <<<"$expected" | sort) \
          <(tr ' ' '\n' <<<"$got" | sort) | tr '\n' ' '))"
      failed=1
    fi
  done
}

(
  source "$completion"
  run_cases "without bash-completion"
  exit $failed
) || failed=1
if [[ -r /usr/share/bash-completion/bash_completion ]]; then
  (
    source /usr/share/bash-completion/bash_completion
    source "$completion"
    run_cases "with bash-completion"
    exit $failed
  ) || failed=1
else
  echo "bash-completion is not installed: the cases ran without it only"
fi
[[ $failed == 0 ]] && echo "all ${#cases[@]} cases complete as expected"
exit $failed
