# The benchmarks' verdict lines for the scripts (sourced): the same form as bench/verdict.h,
# "verdict: WHAT | FIGURE | GOAL | VERDICT | load A to B", which bench/run-all gathers.

quiet_load=2

# The one-minute load average now, or "unknown".
load_now() { awk '{print $1}' /proc/loadavg 2>/dev/null || echo unknown; }

# "not judged: ..." when a load from START to END reaches the quiet limit, else nothing: a
# figure of speed missed on a busy machine is not judged (one met there is met).
too_busy() {
  awk -v a="$1" -v b="$2" -v q="$quiet_load" 'BEGIN {
    if (a == "unknown") { print "not judged: the load is unknown"; exit }
    h = (b != "unknown" && b + 0 > a + 0) ? b : a
    if (h + 0 >= q) printf "not judged: load %.2f, the goal holds on a quiet machine (load under %d)\n", h, q }'
}

# verdict WHAT FIGURE GOAL VERDICT LOAD_START LOAD_END
verdict() {
  printf 'verdict: %s | %s | %s | %s | load %s to %s\n' "$1" "$2" "$3" "$4" "$5" "$6"
}

# met_or_not CONDITION_STATUS: "met" when the last command succeeded, else "not met".
met_when() { if "$@"; then echo met; else echo "not met"; fi; }
