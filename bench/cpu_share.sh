# Sourced by the benchmarks that measure what a waiting process costs: the processor time of a
# process in nanoseconds (every thread's time on a processor, from /proc/PID/task/*/schedstat,
# or from the clock ticks of /proc/PID/stat where the kernel keeps no schedstat), and its share
# of one core over a span of seconds, measured the same way for an idle `sleep` beside it.

# Nanoseconds that every thread of process $1 has spent on a processor; empty when it is gone.
cpu_ns() {
  local pid=$1 total=0 found="" task on
  for task in /proc/"$pid"/task/*/schedstat; do
    [[ -r $task ]] || continue
    read -r on _ <"$task" || continue
    total=$((total + on))
    found=1
  done
  if [[ -z $found && -r /proc/$pid/stat ]]; then
    local ticks
    ticks=$(sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')
    total=$((ticks * 1000000000 / $(getconf CLK_TCK)))
    found=1
  fi
  [[ -n $found ]] && echo "$total"
}

# Starts an idle `sleep` in the background for the reference; its pid is in $sleep_pid.
start_sleep_reference() {
  sleep 100000 &
  sleep_pid=$!
}

stop_sleep_reference() {
  [[ -n ${sleep_pid:-} ]] && kill "$sleep_pid" 2>/dev/null
  wait "$sleep_pid" 2>/dev/null || true
  sleep_pid=""
}

# Measures process $1 and the sleep reference over $2 seconds; sets share (of $1) and
# sleep_share, in percent of one core with three decimals, and span_s, the seconds measured.
# Fails when process $1 ended meanwhile.
measure_share() {
  local pid=$1 span=$2 a0 a1 s0 s1 t0 t1
  t0=$(date +%s%N)
  a0=$(cpu_ns "$pid") || return 1
  s0=$(cpu_ns "$sleep_pid") || return 1
  sleep "$span"
  a1=$(cpu_ns "$pid") || return 1
  s1=$(cpu_ns "$sleep_pid") || return 1
  t1=$(date +%s%N)
  [[ -n $a0 && -n $a1 && -n $s0 && -n $s1 ]] || return 1
  share=$(awk -v a="$((a1 - a0))" -v t="$((t1 - t0))" 'BEGIN { printf "%.3f", 100 * a / t }')
  sleep_share=$(awk -v a="$((s1 - s0))" -v t="$((t1 - t0))" 'BEGIN { printf "%.3f", 100 * a / t }')
  span_s=$(awk -v t="$((t1 - t0))" 'BEGIN { printf "%.1f", t / 1e9 }')
}
