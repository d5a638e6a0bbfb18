#!/usr/bin/env bash
# Runs the same load against our server and the npm socket.io server, one after the other: broadcasts
# and acknowledgements (load.js), a new connect while 4,000 clients close at once (close_storm.js), then
# 500 polling clients connecting at once (connect_storm.js), at the servers' own heartbeat settings.
# Usage: bench/socketio/run.sh <build folder>   (after `make bench` or building vortiq_bench_socketio_server)
# LOAD_PROCESSES (default 4) spreads the clients over that many Node processes, so that the load
# generator is not what limits the broadcast figure. LOAD_CLIENTS (default 100) sets how many clients load.js connects.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
[[ -d "$here/node_modules" ]] || (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)

run() {  # label, command...
  local label=$1; shift
  local port=18101
  "$@" "$port" > /tmp/vortiq-bench-$$.log 2>&1 &
  local pid=$!
  for _ in $(seq 50); do grep -q listening /tmp/vortiq-bench-$$.log 2>/dev/null && break; sleep 0.1; done
  timeout 300 node "$here/load.js" "$port" "$label" "${LOAD_PROCESSES:-4}" || true
  timeout 300 node "$here/close_storm.js" "$port" "$label" "${LOAD_PROCESSES:-4}" || true
  timeout 300 node "$here/connect_storm.js" "$port" "$label" 500 polling || true
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
run "vortiq  " "$build/bench/socketio/vortiq_bench_socketio_server"
run "socket.io" node "$here/node_server.js"
rm -f /tmp/vortiq-bench-$$.log
