#!/usr/bin/env bash
# Builds and runs the benchmarks: the font and inline-answer micro benchmarks pinned to one core, then
# the confined bot under load (no delay; a 50 ms round trip on every request and, as first measured, on
# the answers only, over HTTP and HTTPS, one request at a time and as an open-loop stream; long polling
# against webhook mode with 25 ms each way on the wire; over an nginx front with HTTP/2 and with HTTP/1.1
# TLS) and idle. Any failed check fails it.
# BOT=path/to/quorvel measures another binary (e.g. an older build) with the same benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BENCH=ON
cmake --build build -j"$(nproc)" --target loadbench quorvel inline_bench fonts_bench botapi-emulator

# The last core: the one least likely to carry interrupts and the build's stragglers.
core=$(($(nproc) - 1))
q=${QUERIES:-3000}
load=(build/bench/loadbench ${BOT:+--bot "$BOT"})

echo "== fonts_bench (core $core)"
taskset -c "$core" build/bench/fonts_bench
echo "== inline_bench (core $core)"
taskset -c "$core" build/bench/inline_bench

echo "== loadbench, no delay"
"${load[@]}" --queries "$q"
echo "== loadbench, no delay, over HTTPS"
"${load[@]}" --queries "$q" --https
echo "== loadbench, 50 ms round trip on every request"
"${load[@]}" --queries "$q" --round-trip-ms 50
echo "== loadbench, 50 ms round trip on every request, over HTTPS"
"${load[@]}" --queries "$q" --round-trip-ms 50 --https
echo "== loadbench, 300 queries a second for 20 s, 50 ms round trip on every request"
"${load[@]}" --stream 20 --rate 300 --round-trip-ms 50
echo "== loadbench, 50 ms on the answers only (the first model)"
"${load[@]}" --queries "$q" --delay-ms 50
echo "== loadbench, 50 ms on the answers only, over HTTPS"
"${load[@]}" --queries "$q" --delay-ms 50 --https
echo "== loadbench, 50 ms on the answers only, one request at a time"
"${load[@]}" --queries 300 --delay-ms 50 --concurrency 1
echo "== loadbench, 300 queries a second for 20 s, 50 ms on the answers only"
"${load[@]}" --stream 20 --rate 300 --delay-ms 50
echo "== loadbench, long polling against webhook mode, 300 queries a second for 20 s, 25 ms each way on the wire"
"${load[@]}" --webhook --stream "${WEBHOOK_SECONDS:-20}" --rate 300 --one-way-ms 25

# The front: nginx from Debian with TLS, one port with HTTP/2 and one with HTTP/1.1 only, in front of the
# emulator (plain HTTP behind it), its certificate from the emulator's throw-away CA.
front=$(mktemp -d)
nginx_pid=
stop_front() {
  if [[ -n $nginx_pid ]]; then kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" || true; fi
  rm -rf "$front"
}
trap stop_front EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
build/tools/botapi-emulator/botapi-emulator --https "$front/certs" > "$front/emulator.out" &
emulator_pid=$!
until [[ -s $front/emulator.out ]]; do sleep 0.1; done  # the first line comes once the certificates are written
kill "$emulator_pid" && wait "$emulator_pid" || true
h2=$(free_port) h1=$(free_port) upstream=$(free_port)
mkdir -p "$front/tmp"
cat > "$front/nginx.conf" <<CONF
daemon off;
user root;
worker_processes 1;
pid $front/nginx.pid;
error_log $front/error.log warn;
events { worker_connections 4096; }
http {
  log_format front '\$connection \$server_protocol \$request_method \$uri \$status';
  access_log $front/access.log front;
  client_body_temp_path $front/tmp/body;
  proxy_temp_path $front/tmp/proxy;
  fastcgi_temp_path $front/tmp/fastcgi;
  uwsgi_temp_path $front/tmp/uwsgi;
  scgi_temp_path $front/tmp/scgi;
  client_body_buffer_size 1m;
  client_max_body_size 16m;
  # Kept-alive connections as the service keeps them: no limit on the requests a connection carries.
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  ssl_certificate $front/certs/cert.pem;
  ssl_certificate_key $front/certs/key.pem;
  server {
    listen 127.0.0.1:$h2 ssl http2;
    location / { proxy_pass http://127.0.0.1:$upstream; proxy_read_timeout 120s; }
  }
  server {
    listen 127.0.0.1:$h1 ssl;
    location / { proxy_pass http://127.0.0.1:$upstream; proxy_read_timeout 120s; }
  }
}
CONF
/usr/sbin/nginx -p "$front" -c "$front/nginx.conf" -e "$front/error.log" &
nginx_pid=$!
for port in "$h2" "$h1"; do
  until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; do sleep 0.1; done
done
via=(--front-ca "$front/certs/ca.pem" --emulator-port "$upstream" --front-log "$front/access.log")
echo "== loadbench, 50 ms round trip on every request, over the nginx front with HTTP/2"
"${load[@]}" --queries "$q" --round-trip-ms 50 --front "https://127.0.0.1:$h2/bot" "${via[@]}"
echo "== loadbench, 50 ms round trip on every request, over the nginx front with HTTP/1.1 TLS"
"${load[@]}" --queries "$q" --round-trip-ms 50 --front "https://127.0.0.1:$h1/bot" "${via[@]}"
stop_front
nginx_pid=
trap - EXIT

echo "== loadbench, idle"
"${load[@]}" --idle "${IDLE_SECONDS:-60}"
