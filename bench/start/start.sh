#!/usr/bin/env bash
# Start and idle cost of the program: time from exec to the first answer on the overlay port in browser
# mode, then its resident memory and threads once idle; with --window, also the memory of the program and
# its two web processes (the page's and the network's) in window mode under Xvfb, idle with the main
# window shown: per process its resident set (RSS, shared libraries counted in every process that maps
# them) and proportional set (PSS, each shared page split between its users), the PSS split into
# anonymous, file-backed and shared-memory pages, and the mappings that hold the most.
#   bench/start/start.sh [build folder, default build-bench] [runs, default 7] [--window [window runs, default 3]]
# Run it where nothing else listens on 127.0.0.1:8101 (a network namespace of its own works).
set -euo pipefail
build=${1:-build-bench}
runs=${2:-7}
window=${3:-}
window_runs=${4:-3}
exe="$build/src/vortiq/app/vortiq"
[[ -x $exe ]] || { echo "no program at $exe (make bench)" >&2; exit 1; }
exe=$(realpath "$exe")
export VORTIQ_RESOURCE_DIR=$(cd "$(dirname "$exe")" && pwd)/resources

answers() {
  exec 3<>/dev/tcp/127.0.0.1/8101 || return 1
  printf 'GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3
  local line
  IFS= read -r -t 2 line <&3 || { exec 3<&-; return 1; }
  exec 3<&-
  [[ $line == HTTP/* ]]
}

status_field() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

times=()
for ((i = 0; i < runs; ++i)); do
  data=$(mktemp -d)
  start=$(date +%s%N)
  env -u DISPLAY -u WAYLAND_DISPLAY VORTIQ_BROWSER=1 VORTIQ_DATA_DIR="$data" "$exe" >/dev/null 2>&1 &
  pid=$!
  until answers 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended before it answered" >&2; exit 1; }
  done
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
  sleep 3
  echo "run $i: first answer $(((end - start) / 1000)) us, idle rss $(status_field "$pid" VmRSS) kB, threads $(status_field "$pid" Threads)"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$data"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "browser mode: median first answer $((sorted[runs / 2] / 1000)) ms over $runs runs"

# smaps_rollup's field, in kB.
rollup_field() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/smaps_rollup"; }

# The mappings of a process that hold the most resident memory, summed by file (or [heap], [anon], ...):
# "name rss/pss MB" for the largest few.
largest_mappings() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anon]"; sub(/.*\//, "", name); sub(/\.so[.0-9]*$/, ".so", name); next }
    $1 == "Rss:" { rss[name] += $2 }
    $1 == "Pss:" { pss[name] += $2 }
    END { for (n in rss) printf "%d %s %d\n", rss[n], n, pss[n] }' "/proc/$1/smaps" |
    sort -rn | head -6 | awk '{printf "%s%s %d/%d", (NR > 1 ? ", " : ""), $2, $1 / 1024, $3 / 1024} END {print ""}'
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

if [[ $window == --window ]]; then
  here=$(cd "$(dirname "$0")/../.." && pwd)
  declare -A rss_runs pss_runs
  for ((i = 0; i < window_runs; ++i)); do
    data=$(mktemp -d)
    VORTIQ_DATA_DIR="$data" "$here/scripts/with-display" "$exe" >/dev/null 2>&1 &
    runner=$!
    sleep 15
    program=$(pgrep -f -x "$exe")
    total=0
    total_pss=0
    for pid in $program $(pgrep -P "$program"); do
      name=$(cat "/proc/$pid/comm")
      rss=$(rollup_field "$pid" Rss)
      pss=$(rollup_field "$pid" Pss)
      echo "window run $i: $name rss $((rss / 1024)) MB, pss $((pss / 1024)) MB" \
        "(anonymous $(($(rollup_field "$pid" Pss_Anon) / 1024)), files $(($(rollup_field "$pid" Pss_File) / 1024))," \
        "shared memory $(($(rollup_field "$pid" Pss_Shmem) / 1024)))"
      ((i == 0)) && echo "  largest rss/pss MB: $(largest_mappings "$pid")"
      rss_runs[$name]+="$rss "
      pss_runs[$name]+="$pss "
      total=$((total + rss))
      total_pss=$((total_pss + pss))
    done
    rss_runs[total]+="$total "
    pss_runs[total]+="$total_pss "
    echo "window run $i: total rss $((total / 1024)) MB, pss $((total_pss / 1024)) MB"
    kill "$program" || true
    wait "$runner" 2>/dev/null || true
    rm -rf "$data"
  done
  for name in "${!rss_runs[@]}"; do
    # shellcheck disable=SC2086  # each entry is a list of runs, split on purpose
    echo "window mode: median $name rss $(($(median ${rss_runs[$name]}) / 1024)) MB," \
      "pss $(($(median ${pss_runs[$name]}) / 1024)) MB over $window_runs runs"
  done | sort
fi
