# Sourced by scripts that reach the mock gateway (HTTP/1.1 only) through a
# TLS reverse proxy that offers HTTP/2, as a real gateway may.
#
# make_test_ca DIR: a throw-away certificate authority, DIR/ca.pem (for
# SSL_CERT_FILE), and a certificate it signed for 127.0.0.1, DIR/server.pem
# and DIR/server.key.
make_test_ca() {
  local dir=$1
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=gatesync test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

# start_tls_proxy DIR UPSTREAM_PORT: nginx on https://127.0.0.1:$proxy_port
# with DIR's certificate (make_test_ca), HTTP/2 offered by ALPN, passing each
# request on to 127.0.0.1:UPSTREAM_PORT over kept-alive HTTP/1.1. Its access
# log, DIR/access.log, has one line per request:
#   CONNECTION PROTOCOL START_S DURATION_S METHOD URI STATUS
# (nginx's $connection is the client connection's serial number). Sets
# proxy_port and proxy_pid; stop it with stop_tls_proxy.
start_tls_proxy() {
  local dir=$1 upstream=$2 nginx user=
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  [[ -x $nginx ]] || { echo "$0: nginx is missing (scripts/install-deps)" >&2; return 1; }
  proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # Run by root, the workers would otherwise take a user that cannot read DIR.
  [[ $(id -u) -ne 0 ]] || user="user root;"
  mkdir -p "$dir/temp"
  cat >"$dir/nginx.conf" <<CONF
$user
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  log_format pages '\$connection \$server_protocol \$msec \$request_time \$request_method \$request_uri \$status';
  access_log $dir/access.log pages;
  upstream gateway {
    server 127.0.0.1:$upstream;
    keepalive 32;
  }
  server {
    listen 127.0.0.1:$proxy_port ssl http2;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    http2_max_concurrent_streams 128;
    location / {
      proxy_pass http://gateway;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
    }
  }
}
CONF
  "$nginx" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/error.log" &
  proxy_pid=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null; then return 0; fi
    if ! kill -0 "$proxy_pid" 2>/dev/null; then
      echo "$0: nginx did not start:" >&2
      cat "$dir/error.log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$0: nginx did not listen on port $proxy_port" >&2
  return 1
}

# Stops the proxy start_tls_proxy started, if it still runs.
stop_tls_proxy() {
  if [[ -n "${proxy_pid:-}" ]]; then
    kill "$proxy_pid" 2>/dev/null || true
    wait "$proxy_pid" 2>/dev/null || true
    proxy_pid=
  fi
}
