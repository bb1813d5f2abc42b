#!/usr/bin/env bash
# Throughput and latency of the demo server against nginx (one worker, keep-alive off, as the
# demo server answers) and Python's http.server, all serving the same copy of the demo folder
# on loopback, measured with wrk: a 2 KiB page and a 200 KiB image, at 1 and 8 connections,
# with as many wrk threads as connections. Then the stall case: the demo server's requests
# per second for one client while 50 idle connections are held open (reopened as the server
# drops them), against the same client without them.
# Not part of CI.
#
#   bench/http/run_http_bench.sh [BUILD_DIR]     (default: build-http)
#   DURATION=seconds per run (5), ROUNDS=interleaved rounds per case (5)
#   BARE=1 adds the floor to every round: bare_serve.cpp, a server that only accepts, reads
#   one request, sends a fixed answer (the larger file with sendfile) and closes, with its
#   ratio to nginx.
#   SERVER_CPU=the core every server runs on (they take turns, so sharing one is fair);
#   LOAD_CPUS=the cores wrk runs on. Defaults: core 1 and cores 2-9 when the machine has ten
#   or more, else no pinning. SERVER_CPU=none turns pinning off.
#
# Each case runs the servers in turn, round after round, in an order that rotates; a figure
# is the median round with the lowest and highest beside it, and a ratio is taken round by
# round (the demo server's run against nginx's run of the same round), so a drift in the
# machine's load weighs on both alike.
#
# Disk: about 1 MiB under /tmp (the demo folder, 384 KiB, the two bench files and nginx's
# folders), removed on exit. Needs wrk and nginx (Debian: apt-get install wrk nginx-light).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-"$root/build-http"}
duration=${DURATION:-5}
rounds=${ROUNDS:-5}
cpus=$(nproc)
if [ -z "${SERVER_CPU:-}" ] && [ "$cpus" -ge 10 ]; then SERVER_CPU=1; LOAD_CPUS=${LOAD_CPUS:-2-9}; fi
server_pin=() load_pin=()
if [ -n "${SERVER_CPU:-}" ] && [ "$SERVER_CPU" != none ] && command -v taskset >/dev/null; then
  server_pin=(taskset -c "$SERVER_CPU")
  [ -n "${LOAD_CPUS:-}" ] && load_pin=(taskset -c "$LOAD_CPUS")
fi
echo "servers on cores: ${SERVER_CPU:-any}; wrk on cores: ${LOAD_CPUS:-any}; $rounds rounds of ${duration}s per server and case"
for tool in wrk nginx /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install wrk nginx-light)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/veskari-http-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The demo server program: the CMake target when this build has it, else built here
# against the build's core library.
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DVESKARI_BUILD_SHELL=OFF >/dev/null
fi
cmake --build "$build" -j2 --target veskari_core >/dev/null
server_bin="$work/veskari_demo_serve"
${CXX:-g++} -std=c++23 -O2 -I "$root/src" -I "$build/src/generated" "$here/demo_serve.cpp" \
  "$build/src/libveskari_core.a" -lidn2 -pthread -o "$server_bin"
servers="demo nginx python"
if [ "${BARE:-0}" = 1 ]; then
  servers="demo nginx python bare"
  ${CXX:-g++} -std=c++23 -O2 "$here/bare_serve.cpp" -o "$work/veskari_bare_serve"
fi

# One folder for all three servers: the demo plus two files of the sizes measured.
cp -r "$root/demo" "$work/demo"
rm -f "$work/demo/CMakeLists.txt"
mkdir -p "$work/demo/bench"
{
  printf '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Bench page</title></head><body>\n'
  for i in $(seq 1 80); do printf '<p>Line %02d of the two-kibibyte page.</p>\n' "$i"; done
} > "$work/page.full"
head -c 2032 "$work/page.full" > "$work/demo/bench/page.html"
printf '\n</body></html>\n' >> "$work/demo/bench/page.html"
head -c 204800 /dev/urandom > "$work/demo/bench/photo.png"
[ "$(stat -c %s "$work/demo/bench/page.html")" = 2048 ] || { echo "page is not 2 KiB" >&2; exit 1; }
# The servers remember a file only once it has been still for two seconds (a change within
# one tick of the file system's clock could otherwise go unseen): these were just written.
sleep 2

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() {  # until the port answers an HTTP request
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$1/bench/page.html" && return 0
    sleep 0.1
  done
  echo "server on port $1 did not come up" >&2; exit 1
}

"${server_pin[@]}" "$server_bin" "$work" > "$work/demo.url" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/demo.url" ] && break; sleep 0.05; done
demo_port=$(sed -E 's|http://127.0.0.1:([0-9]+)/|\1|' "$work/demo.url")

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
user root root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  types { text/html html; image/png png; }
  server { listen 127.0.0.1:$nginx_port; root $work/demo; }
}
CONF
"${server_pin[@]}" nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)

python_port=$(free_port)
"${server_pin[@]}" /usr/bin/python3 -m http.server "$python_port" --bind 127.0.0.1 --directory "$work/demo" >/dev/null 2>&1 &
pids+=($!)
if [ "${BARE:-0}" = 1 ]; then
  "${server_pin[@]}" "$work/veskari_bare_serve" "$work" > "$work/bare.url" &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/bare.url" ] && break; sleep 0.05; done
  bare_port=$(sed -E 's|http://127.0.0.1:([0-9]+)/|\1|' "$work/bare.url")
fi
for server in $servers; do port_var="${server}_port"; wait_for "${!port_var}"; done

# wrk prints latencies with units; everything is turned into milliseconds.
to_ms() { awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'; }

# The machine may be shared: the three servers take turns in every round, in an order that
# rotates, so a change in background load hits all of them alike.
declare -A rps_runs ratio_runs
median_of() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
printf '%-8s %-10s %5s %12s %18s %10s %10s   %s\n' server file conns "requests/s" "(lowest-highest)" "p50 ms" "p99 ms" errors
for file in page.html photo.png; do
  for conns in 1 8; do
    declare -A runs=()
    for round in $(seq 1 "$rounds"); do
      # Each round starts with another server: Python's server goes on draining connections
      # wrk left behind after its run, which would otherwise always weigh on the same next one.
      read -ra list <<<"$servers"
      order=""
      for i in "${!list[@]}"; do order+="${list[$(( (i + round - 1) % ${#list[@]} ))]} "; done
      declare -A this_round=()
      for server in $order; do
        port_var="${server}_port"
        url="http://127.0.0.1:${!port_var}/bench/$file"
        [ "$round" = 1 ] && { "${load_pin[@]}" wrk -t"$conns" -c"$conns" -d1s "$url" >/dev/null 2>&1 || true; }  # warm-up
        out=$("${load_pin[@]}" wrk -t"$conns" -c"$conns" -d"${duration}s" --latency "$url" 2>&1)
        r=$(awk '/^Requests\/sec/ { print $2 }' <<<"$out")
        p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' <<<"$out")")
        p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")
        errors=$(awk '/Socket errors|Non-2xx/ { printf "%s ", $0 }' <<<"$out")
        runs[$server]+="$r $p50 $p99 ${errors:-none}"$'\n'
        this_round[$server]=$r
      done
      ratio_runs[nginx,$file,$conns]+="$(awk -v d="${this_round[demo]}" -v n="${this_round[nginx]}" 'BEGIN { printf "%.3f", d / n }') "
      ratio_runs[python,$file,$conns]+="$(awk -v d="${this_round[demo]}" -v p="${this_round[python]}" 'BEGIN { printf "%.3f", d / p }') "
      [ -n "${this_round[bare]:-}" ] &&
        ratio_runs[bare,$file,$conns]+="$(awk -v b="${this_round[bare]}" -v n="${this_round[nginx]}" 'BEGIN { printf "%.3f", b / n }') "
    done
    for server in $servers; do
      median=$(printf '%s' "${runs[$server]}" | sort -g -k1,1 | awk -v n="$rounds" 'NR == int((n + 1) / 2)')
      read -r r p50 p99 errors <<<"$median"
      read -r _ low high <<<"$(printf '%s' "${runs[$server]}" | awk '{ printf "%s ", $1 }' | median_of)"
      printf '%-8s %-10s %5s %12s %18s %10s %10s   %s\n' "$server" "$file" "$conns" "$r" "($low-$high)" "$p50" "$p99" "$errors"
    done
  done
done

# The stall case: 50 connections that never send a byte, kept at 50 for the whole run.
holder_script='
import selectors, socket, sys, time
port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
selector = selectors.DefaultSelector()
def open_one():
    s = socket.create_connection(("127.0.0.1", port))
    selector.register(s, selectors.EVENT_READ)
for _ in range(count):
    open_one()
end = time.monotonic() + seconds
while time.monotonic() < end:
    for key, _ in selector.select(timeout=0.1):
        selector.unregister(key.fileobj)
        key.fileobj.close()
        open_one()
'
declare -a stall_runs=() calm_runs=()
stall_url="http://127.0.0.1:$demo_port/bench/page.html"
calm_run() {
  out=$("${load_pin[@]}" wrk -t1 -c1 -d"${duration}s" "$stall_url" 2>&1)
  calm_runs+=("$(awk '/^Requests\/sec/ { print $2 }' <<<"$out")")
}
stall_run() {
  /usr/bin/python3 -c "$holder_script" "$demo_port" 50 "$((duration + 2))" &
  local holder=$!
  sleep 1  # let the 50 connections open before the client starts
  out=$("${load_pin[@]}" wrk -t1 -c1 -d"${duration}s" "$stall_url" 2>&1)
  stall_runs+=("$(awk '/^Requests\/sec/ { print $2 }' <<<"$out")")
  wait "$holder" || true
}
# Alternating which goes first, so a drift in background load favours neither.
for round in $(seq 1 "$rounds"); do
  if (( round % 2 )); then calm_run; stall_run; else stall_run; calm_run; fi
done
calm=$(printf '%s\n' "${calm_runs[@]}" | sort -n | awk -v n="$rounds" 'NR == int((n + 1) / 2)')
stalled=$(printf '%s\n' "${stall_runs[@]}" | sort -n | awk -v n="$rounds" 'NR == int((n + 1) / 2)')
echo
printf 'stall case (page.html, 1 connection): %s requests/s alone, %s with 50 idle connections open\n' \
  "$calm" "$stalled"

echo
echo "ratios, taken round by round: median (lowest-highest)"
printf '%-10s %5s %24s %24s %24s\n' file conns "demo / nginx" "demo / python" "$([ "${BARE:-0}" = 1 ] && echo "bare / nginx")"
for file in page.html photo.png; do
  for conns in 1 8; do
    read -r n n_low n_high <<<"$(median_of <<<"${ratio_runs[nginx,$file,$conns]}")"
    read -r p p_low p_high <<<"$(median_of <<<"${ratio_runs[python,$file,$conns]}")"
    bare=""
    if [ "${BARE:-0}" = 1 ]; then
      read -r b b_low b_high <<<"$(median_of <<<"${ratio_runs[bare,$file,$conns]}")"
      bare="$b ($b_low-$b_high)"
    fi
    printf '%-10s %5s %24s %24s %24s\n' "$file" "$conns" "$n ($n_low-$n_high)" "$p ($p_low-$p_high)" "$bare"
  done
done
awk -v c="$calm" -v s="$stalled" 'BEGIN { printf "%-16s %16.2f\n", "stalled / calm", s / c }'
