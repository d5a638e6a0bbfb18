#!/usr/bin/env bash
# Start and idle cost of the program: time from exec to the first answer on the overlay port in browser
# mode, then its resident memory and threads once idle; with --window, also the resident memory of the
# program and its web processes in window mode under Xvfb.
#   bench/start/start.sh [build folder, default build-bench] [runs, default 7] [--window]
# Run it where nothing else listens on 127.0.0.1:8101 (a network namespace of its own works).
set -euo pipefail
build=${1:-build-bench}
runs=${2:-7}
window=${3:-}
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

if [[ $window == --window ]]; then
  data=$(mktemp -d)
  VORTIQ_DATA_DIR="$data" xvfb-run -a "$exe" >/dev/null 2>&1 &
  runner=$!
  sleep 15
  total=0
  total_pss=0
  program=$(pgrep -f -x "$exe")
  for pid in $program $(pgrep -P "$program"); do
    rss=$(status_field "$pid" VmRSS)
    pss=$(awk '$1 == "Pss:" {print $2}' "/proc/$pid/smaps_rollup")
    echo "window mode: $(cat "/proc/$pid/comm") rss $rss kB, pss $pss kB"
    total=$((total + rss))
    total_pss=$((total_pss + pss))
  done
  echo "window mode: total rss $((total / 1024)) MB, pss $((total_pss / 1024)) MB"
  kill "$program" || true
  wait "$runner" 2>/dev/null || true
  rm -rf "$data"
fi
