#!/usr/bin/env bash
# Kills a process that saves a profile and the profile list in a loop, at a random moment after its first
# save, ROUNDS times (default 1000), and checks after each kill that both files are whole and of the last
# acknowledged save or the one after it. Prints how many rounds left a damaged file (goal: 0).
# Usage: bench/profile/soak.sh [path of vortiq_bench_profile_save_loop] [rounds]
set -u
loop="${1:-build-bench/bench/profile/vortiq_bench_profile_save_loop}"
rounds="${2:-1000}"
if [[ ! -x "$loop" ]]; then
  echo "no save loop at $loop (build it with: make bench)" >&2
  exit 2
fi
work="$(mktemp -d /tmp/vortiq-soak-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/profiles"
damaged=0
first=1
for ((round = 1; round <= rounds; round++)); do
  out="$work/out"
  : > "$out"
  "$loop" save "$work/profiles" "$first" > "$out" &
  pid=$!
  # Wait (bounded) for the first acknowledged save, then a random 0-40 ms more.
  for ((i = 0; i < 3000; i++)); do
    grep -q '^saved ' "$out" && break
    sleep 0.01
  done
  sleep "0.0$(printf '%02d' $((RANDOM % 40)))"
  kill -KILL "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  last="$(grep -E '^saved [0-9]+$' "$out" | tail -n 1 | cut -d' ' -f2)"
  if [[ -z "$last" ]]; then
    echo "round $round: the loop saved nothing" >&2
    damaged=$((damaged + 1))
    first=$((first + 1))
    continue
  fi
  if ! result="$("$loop" check "$work/profiles" "$last")"; then
    echo "round $round: $result" >&2
    damaged=$((damaged + 1))
  fi
  first=$((last + 2))
done
echo "rounds: $rounds, damaged: $damaged"
[[ $damaged -eq 0 ]]
