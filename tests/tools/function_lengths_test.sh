#!/bin/sh
# tools/function-lengths on a small source: each function's lines from its declarator to its
# closing brace, a lambda with its function, braces in strings and comments ignored, data
# tables and class bodies no functions, and --limit's list and status.
# Usage: function_lengths_test.sh TOOL SCRATCH
set -u
tool=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch" || exit 2
source=$scratch/sample.cpp
{
  echo 'namespace sample {'
  echo 'constexpr int kTable[] = {'
  i=0
  while [ $i -lt 70 ]; do echo "    $i,"; i=$((i + 1)); done
  echo '};'
  echo 'class Holder {'
  echo ' public:'
  echo '  Holder(int a, int b)'
  echo '      : words_{a}, count_(b) {'
  echo '    ++count_;'
  echo '  }'
  echo '  int Count() const { return count_; }'
  echo ''
  echo ' private:'
  echo '  int words_, count_;'
  echo '};'
  echo 'int Short(int x) {'
  echo '  const char* brace = "}{"; // }'
  echo '  /* { */'
  echo '  return x + (brace[0] == 0x7d);'
  echo '}'
  echo 'int WithLambda(int x)'
  echo '    noexcept {'
  echo '  auto add = [&](int y) {'
  echo '    return x + y;'
  echo '  };'
  echo '  return add(1);'
  echo '}'
  echo 'int Long() {'
  echo '  int total = 0;'
  i=0
  while [ $i -lt 58 ]; do echo "  total += $i;"; i=$((i + 1)); done
  echo '  return total;'
  echo '}'
  echo '}  // namespace sample'
} > "$source"
status=0
expect() {
  if [ "$2" != "$3" ]; then
    printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$1" "$3" "$2"
    status=1
  fi
}
all=$("$tool" --top 0 "$source" | sed "s|$scratch/||")
expect "every function, longest first" "$(echo "$all" | tr '\n' ';')" \
  "62 sample.cpp:97 Long;7 sample.cpp:90 WithLambda;5 sample.cpp:85 Short;4 sample.cpp:76 Holder;1 sample.cpp:80 Count;"
over=$("$tool" --limit 60 "$source"); code=$?
expect "--limit 60 lists the long one" "$(echo "$over" | sed "s|$scratch/||")" "62 sample.cpp:97 Long"
expect "--limit 60 fails" "$code" 1
"$tool" --limit 63 "$source" >/dev/null; code=$?
expect "--limit 63 passes" "$code" 0
top=$("$tool" --top 2 "$source" | wc -l)
expect "--top 2" "$top" 2
[ "$status" = 0 ] && echo "function-lengths measures every function of the sample"
exit $status
