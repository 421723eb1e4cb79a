#!/usr/bin/env bash
# How often the job's calls reach the functions that cost: user-space probes on them (perf
# probe, as root), counted with perf stat only while one step of bench_job_cpu runs.
#
#   bench/window_job/count_calls.sh build/bench/window_job/bench_job_cpu [step ...]
#
# Steps are those of bench_job_cpu (first_list, set_skill_applications — every application
# but the middle one —, apply — the middle one —, last_list); by default the first list, the
# applications and the list after them; SKILLS (default 100) is the job's size. The probes
# are removed again at the end.
set -euo pipefail
binary=$(realpath "$1")
shift
skills=${SKILLS:-100}
steps=("${@:-first_list set_skill_applications last_list}")
read -r -a steps <<<"${steps[*]}"
group=probe_$(basename "$binary")
functions=(
  'platform13inspect_entryERKNSt10filesystem'
  'persistence19inspect_agent_entry'
  'adapter16check_agent_home'
  'persistence19validate_agent_root'
  'catalog22plan_skill_application'
  'catalog22plan_agent_application'
  'catalog17check_agent_entry'
  'ProbingAgentDetector10is_current'
  'engine10run_export'
  '4wasm6Linker11instantiate'
)
work=$(mktemp -d)
trap 'perf probe -q -d "$group:*" 2>/dev/null || true; rm -rf "$work"' EXIT
declare -A names
for pattern in "${functions[@]}"; do
  read -r address _ symbol < <(nm "$binary" | grep ' T ' | grep -- "$pattern" | head -1) || continue
  address=$(printf '%x' "0x$address")
  perf probe -q -x "$binary" -a "0x$address"
  names[abs_$address]=$(c++filt "$symbol" | sed 's/(.*//')
done
mkfifo "$work/ctl" "$work/ack"
for step in "${steps[@]}"; do
  CORVANE_BENCH_PERF_CTL=$work/ctl CORVANE_BENCH_PERF_ACK=$work/ack \
    perf stat -e "$group:*" -D -1 --control "fifo:$work/ctl,$work/ack" -x, -o "$work/$step.txt" \
    -- "$binary" --runs=1 --skills="$skills" --profile="$step" >/dev/null 2>"$work/$step.log"
  # The applications' step runs once per application less the middle one.
  times=1
  [ "$step" = set_skill_applications ] && times=$((skills - 1))
  echo "$step$([ "$times" -gt 1 ] && echo ", per request (of $times)")"
  while IFS=, read -r count _ event _; do
    [[ $event == "$group:"* ]] || continue
    printf '  %8.1f  %s\n' "$(echo "$count / $times" | bc -l)" "${names[${event#*:}]}"
  done <"$work/$step.txt"
done
