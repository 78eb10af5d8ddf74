# Sourced by scripts that need a real TLS reverse proxy in front of a loopback
# server: nginx with a throwaway certificate authority, run as the current user
# from a scratch directory (no system paths, no system service).
#
# tls_proxy_start DIR MODE BACKEND_PORT [PATH=PORT ...]: makes a test CA and a
# server certificate for 127.0.0.1 and localhost in DIR, writes DIR/nginx.conf
# and starts nginx on a free loopback port, passing every request on to
# 127.0.0.1:BACKEND_PORT; each PATH=PORT sends the requests under the path
# prefix PATH to 127.0.0.1:PORT instead. The backends get the client's Host
# and X-Forwarded-Proto: https. MODE is
#   h2  HTTP/2 over TLS (ALPN offers h2 and http/1.1), gzip for JSON
#   h1  HTTP/1.1 only, gzip for JSON, responses passed on unbuffered as they
#       come (gzip makes them chunked)
# Sets and exports tls_proxy_port, tls_proxy_ca (the CA certificate, for
# SSL_CERT_FILE or curl --cacert), tls_proxy_log (the access log) and
# tls_proxy_pid. Each access-log line reads
#   CONNECTION PROTOCOL STATUS GZIP_RATIO TRANSFER_ENCODING REQUEST
# with "-" for a ratio or encoding that does not apply, and REQUEST last (it
# holds spaces) in quotes. The caller stops it with tls_proxy_stop (trap ...
# EXIT); a later tls_proxy_start in another DIR starts a new one.

# A free TCP port on 127.0.0.1, as the kernel hands one out.
tls_proxy_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# tls_proxy_certificates DIR: DIR/ca.pem, and DIR/server.pem with its key
# DIR/server.key, signed by that CA, for 127.0.0.1 and localhost.
tls_proxy_certificates() {
  local dir=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=throwaway test CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null || return 1
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=127.0.0.1" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null || return 1
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

# tls_proxy_config DIR MODE PORT BACKEND_PORT [PATH=PORT ...]: DIR/nginx.conf.
tls_proxy_config() {
  local dir=$1 mode=$2 port=$3 backend=$4 listen route path
  shift 4
  case $mode in
    h2) listen="listen 127.0.0.1:$port ssl http2;" ;;
    h1) listen="listen 127.0.0.1:$port ssl;" ;;
    *) echo "tls_proxy: unknown mode '$mode' (h2 or h1)" >&2; return 1 ;;
  esac
  {
    # Run as root (as CI does), nginx would hand its workers to "nobody", who
    # cannot enter the scratch directory; the proxy serves loopback only.
    [[ $(id -u) -ne 0 ]] || echo "user root;"
    cat <<CONF
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  log_format probe '\$connection \$server_protocol \$status \$gzip_ratio '
                   '\$sent_http_transfer_encoding "\$request"';
  access_log $dir/access.log probe;
  gzip on;
  gzip_proxied any;
  gzip_types application/json;
  gzip_min_length 1;
  client_max_body_size 16m;
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  proxy_set_header Host \$http_host;
  proxy_set_header X-Forwarded-Proto \$scheme;
  proxy_read_timeout 120s;
CONF
    [[ $mode != h1 ]] || echo "  proxy_buffering off;"
    echo "  upstream backend { server 127.0.0.1:$backend; keepalive 8; }"
    for route in "$@"; do
      echo "  upstream route_${route##*=} { server 127.0.0.1:${route##*=}; keepalive 8; }"
    done
    cat <<CONF
  server {
    $listen
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / { proxy_pass http://backend; }
CONF
    for route in "$@"; do
      path=${route%=*}
      echo "    location $path { proxy_pass http://route_${route##*=}; }"
    done
    echo "  }"
    echo "}"
  } >"$dir/nginx.conf"
}

tls_proxy_start() {
  local dir=$1 mode=$2 backend=$3
  shift 3
  command -v nginx >/dev/null || { echo "tls_proxy: nginx is missing (Debian package nginx)" >&2; return 1; }
  mkdir -p "$dir/tmp"
  dir=$(cd "$dir" && pwd)
  tls_proxy_certificates "$dir" || { echo "tls_proxy: openssl could not make the certificates" >&2; return 1; }
  local attempt
  for attempt in 1 2 3; do
    tls_proxy_port=$(tls_proxy_free_port)
    tls_proxy_config "$dir" "$mode" "$tls_proxy_port" "$backend" "$@" || return 1
    : >"$dir/error.log"
    nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    tls_proxy_pid=$!
    # Ready once the port answers; a port taken in the meantime ends nginx,
    # and the next attempt takes another.
    for _ in $(seq 100); do
      if ! kill -0 "$tls_proxy_pid" 2>/dev/null; then break; fi
      if (exec 3<>"/dev/tcp/127.0.0.1/$tls_proxy_port") 2>/dev/null; then
        tls_proxy_ca=$dir/ca.pem
        tls_proxy_log=$dir/access.log
        export tls_proxy_port tls_proxy_ca tls_proxy_log tls_proxy_pid
        return 0
      fi
      sleep 0.05
    done
    tls_proxy_stop
  done
  echo "tls_proxy: nginx did not start:" >&2
  cat "$dir/error.log" >&2
  return 1
}

# Stops the nginx tls_proxy_start started, if it still runs, and waits for it.
tls_proxy_stop() {
  if [[ -n "${tls_proxy_pid:-}" ]]; then
    kill -TERM "$tls_proxy_pid" 2>/dev/null || true
    wait "$tls_proxy_pid" 2>/dev/null || true
    tls_proxy_pid=
  fi
}
