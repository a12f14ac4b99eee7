#!/usr/bin/env bash
# Sets up and runs NoltFetchd on this machine: installs missing packages, builds, stages an
# installation folder under .run/, starts private MariaDB and Redis servers, the login server
# simulator (and the recorder network when built), then runs the service in this console.
# Type "exit" (or press Ctrl-C) to stop the service; everything started here is stopped too.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
RUN=$ROOT/.run
BUILD=$(realpath -m "${BUILD_DIR:-build}")
JOBS=${JOBS:-$(nproc)}
BUILD_TYPE=${BUILD_TYPE-RelWithDebInfo}

./scripts/deps.sh
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
mkdir -p "$RUN"
cmake --install "$BUILD" --prefix "$RUN" >/dev/null

# Sets KEY=VALUE in SECTION of an INI file (CRLF lines), adding the section or key if missing.
ini_set() {
  local file=$1 section=$2 key=$3 value=$4 tmp
  tmp=$(mktemp "$file.XXXXXX")
  awk -v s="$section" -v k="$key" -v v="$value" '
    { sub(/\r$/, "") }
    /^\[.*\]$/ {
      if (in_s && !done) { print k "=" v "\r"; done = 1 }
      in_s = (tolower($0) == "[" tolower(s) "]")
      if (in_s) seen = 1
    }
    in_s && !done && tolower($0) ~ "^" tolower(k) "[ \t]*=" { print k "=" v "\r"; done = 1; next }
    { print $0 "\r" }
    END {
      if (!seen) print "[" s "]\r"
      if (!done) print k "=" v "\r"
    }' "$file" >"$tmp"
  chmod 600 "$tmp"
  mv "$tmp" "$file"
}

pids=()
stopped=0
stop_all() {
  [ "$stopped" = 1 ] && return
  stopped=1
  echo "run.sh: stopping the local servers"
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  ./scripts/redis-local.sh stop "$RUN/redis" >/dev/null 2>&1 || true
  ./scripts/mariadb-local.sh stop "$RUN/mariadb" >/dev/null 2>&1 || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# A program of the build tree started in the background; its output goes to .run/<name>.log.
start_peer() {
  local exe=$1
  shift
  "$exe" "$@" >"$RUN/$(basename "$exe").log" 2>&1 &
  pids+=($!)
}

# MariaDB with the schema and demo rows; the service reads database.ini.
./scripts/mariadb-local.sh start "$RUN/mariadb"
# shellcheck disable=SC1091
. "$RUN/mariadb/connection.env"
DBINI=$RUN/database.ini
ini_set "$DBINI" DATABASE DBTYPE 1
ini_set "$DBINI" DATABASE DBIP "$NOLT_DB_HOST"
ini_set "$DBINI" DATABASE DBPORT "$NOLT_DB_PORT"
ini_set "$DBINI" DATABASE DBName "$NOLT_DB_NAME"
ini_set "$DBINI" DATABASE DBUSR "$NOLT_DB_USER"
ini_set "$DBINI" DATABASE DBPWD "$NOLT_DB_PASSWORD"
ini_set "$DBINI" DATABASE DBENCRYPT 0

# Redis in the installation's redis/ folder: the service reads port and password from its
# redis.conf there.
./scripts/redis-local.sh start "$RUN/redis"

MAINI=$RUN/NoltFetchd.ini
CLIENT_PORT=${NOLT_CLIENT_PORT:-6609}
DEVICE_PORT=${NOLT_DEVICE_PORT:-6610}
ini_set "$MAINI" NETWORK PORT_CLIENT "$CLIENT_PORT"
ini_set "$MAINI" NETWORK PORT_DEV "$DEVICE_PORT"

# The login server simulator (and the recorder network), when this build has them.
LOGINSIM=$BUILD/testbed/loginsim/loginsim
if [ -x "$LOGINSIM" ]; then
  start_peer "$LOGINSIM" --installation "$RUN"
else
  echo "run.sh: no loginsim in this build; the service will keep trying to log in"
fi
SIMREC=$BUILD/testbed/simrec/simrec
if [ -x "$SIMREC" ]; then
  start_peer "$SIMREC" --installation "$RUN"
fi

cat <<EOF

NoltFetchd runs from $RUN/bin (logs in $RUN/bin/Log/NoltFetchd/).
HTTP API on http://127.0.0.1:$CLIENT_PORT/ :
  curl 'http://127.0.0.1:$CLIENT_PORT/AddDownFileTask.do?...'
  curl 'http://127.0.0.1:$CLIENT_PORT/GetDownFileTaskProgress.do?TaskID=1'
  curl 'http://127.0.0.1:$CLIENT_PORT/CancelDownFileTask.do?TaskID=1'
  curl 'http://127.0.0.1:$CLIENT_PORT/DownloadFile.do?DownSvrPath=...'
MariaDB: mariadb --socket=$NOLT_DB_SOCKET -u $NOLT_DB_USER -p $NOLT_DB_NAME  (password in $DBINI)
Type "exit" or press Ctrl-C to stop.

EOF
"$RUN/bin/NoltFetchd" -noservice || echo "run.sh: NoltFetchd ended with $?"
