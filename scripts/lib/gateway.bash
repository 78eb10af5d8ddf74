# Sourced by scripts that run jobs against the bundled mock gateway.
#
# start_gateway BUILD DIR ARGS...: starts BUILD/mock-gateway on a free
# loopback port with ARGS, its output and log in DIR; sets gateway_port and
# gateway_pid. Fails when the gateway does not report its port within ten
# seconds. The caller stops it with stop_gateway (trap stop_gateway EXIT).
start_gateway() {
  local build=$1 dir=$2
  shift 2
  local gateway="$build/mock-gateway"
  [[ -x "$gateway" ]] || { echo "$0: $gateway is missing; run 'make' first" >&2; return 1; }
  mkdir -p "$dir"
  "$gateway" --port 0 "$@" >"$dir/gateway.out" 2>"$dir/gateway.log" &
  gateway_pid=$!
  gateway_port=
  local word port
  for _ in $(seq 100); do
    read -r word port <"$dir/gateway.out" 2>/dev/null || true
    if [[ "${word:-}" == READY && -n "${port:-}" ]]; then
      gateway_port=$port
      return 0
    fi
    if ! kill -0 "$gateway_pid" 2>/dev/null; then
      echo "$0: the mock gateway did not start:" >&2
      cat "$dir/gateway.log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$0: the mock gateway did not report its port" >&2
  return 1
}

# Stops the gateway start_gateway started, if it still runs.
stop_gateway() {
  if [[ -n "${gateway_pid:-}" ]]; then
    kill "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
    gateway_pid=
  fi
}

# write_config FILE PORT API_PATH PAGE_SIZE OUTPUT [MEMBERS]: a job's
# configuration file for the gateway on PORT (its default credentials), with
# MEMBERS (such as '"cell_values": "json"') added at the top level.
write_config() {
  cat >"$1" <<JSON
{
  "oauth2_config": {
    "client_id": "demo-id",
    "client_secret": "demo-secret",
    "base_url": "http://127.0.0.1:$2",
    "scopes": ["QUARNEL-Basic"],
    "timeout": 10,
    "debug": false
  },
  "api_config": {"api_path": "$3", "page_size": $4},
  "output_file": "$5"${6:+,
  $6}
}
JSON
}

# run_job GATESYNC FILE PAGE_SIZE ROWS [MEMBERS]: runs GATESYNC against the
# gateway start_gateway started into FILE (CSV or XLSX by its name), with
# MEMBERS as write_config adds them; fails when the job fails or its summary
# line is not the one for ROWS rows.
run_job() {
  local gatesync=$1 file=$2 page_size=$3 rows=$4 members=${5:-} format summary
  format=${file##*.}
  format=${format^^}
  write_config "$file.cfg.json" "$gateway_port" /api/table "$page_size" "$file" "$members"
  if ! summary=$("$gatesync" -config "$file.cfg.json"); then
    echo "$0: $gatesync failed writing $file: $summary" >&2
    return 1
  fi
  if [[ $summary != "$format：同步 $rows 条数据" ]]; then
    echo "$0: $gatesync reported for $file: $summary" >&2
    return 1
  fi
  echo "$gatesync: $summary"
}

# run_jobs BUILD DIR TABLE ROWS PAGE_SIZE: serves ROWS rows of TABLE from
# BUILD/mock-gateway and has BUILD/gatesync write them into DIR/out.csv and
# DIR/out.xlsx (run_job); stops the gateway again.
run_jobs() {
  local build=$1 dir=$2 table=$3 rows=$4 page_size=$5
  start_gateway "$build" "$dir" --table "$table" --rows "$rows"
  run_job "$build/gatesync" "$dir/out.csv" "$page_size" "$rows" &&
    run_job "$build/gatesync" "$dir/out.xlsx" "$page_size" "$rows" || { stop_gateway; return 1; }
  stop_gateway
}
