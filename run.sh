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
  exec 3>&- 2>/dev/null || true
  rm -f "$RUN/loginsim.ctl"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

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

# The login server simulator; it reports configuration word 4 (downloading on). Control
# lines written to .run/loginsim.ctl reach it (e.g. "config 0" switches downloading off).
LOGIN_KEY=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
CTL=$RUN/loginsim.ctl
rm -f "$CTL" "$RUN/loginsim.log"
mkfifo -m 600 "$CTL"
exec 3<>"$CTL"
"$RUN/bin/loginsim" --key "$LOGIN_KEY" --config 4 <&3 >"$RUN/loginsim.log" 2>&1 &
pids+=($!)
LOGIN_PORT=
for _ in $(seq 100); do
  LOGIN_PORT=$(sed -n 's/^PORT //p' "$RUN/loginsim.log")
  [ -n "$LOGIN_PORT" ] && break
  sleep 0.1
done
[ -n "$LOGIN_PORT" ] || { echo "run.sh: loginsim did not start" >&2; exit 1; }
ini_set "$MAINI" SIGNON LoginIP 127.0.0.1
ini_set "$MAINI" SIGNON LoginPort "$LOGIN_PORT"
ini_set "$MAINI" SIGNON LoginKey "$LOGIN_KEY"

# The recorder network, when this build has it.
SIMREC=$BUILD/testbed/simrec/simrec
if [ -x "$SIMREC" ]; then
  "$SIMREC" --installation "$RUN" >"$RUN/simrec.log" 2>&1 3>&- &
  pids+=($!)
fi

cat <<EOF

NoltFetchd runs from $RUN/bin (logs in $RUN/bin/Log/NoltFetchd/).
HTTP API on http://127.0.0.1:$CLIENT_PORT/ :
  curl 'http://127.0.0.1:$CLIENT_PORT/AddDownFileTask.do?...'
  curl 'http://127.0.0.1:$CLIENT_PORT/GetDownFileTaskProgress.do?TaskID=1'
  curl 'http://127.0.0.1:$CLIENT_PORT/CancelDownFileTask.do?TaskID=1'
  curl 'http://127.0.0.1:$CLIENT_PORT/DownloadFile.do?DownSvrPath=...'
MariaDB: mariadb --socket=$NOLT_DB_SOCKET -u $NOLT_DB_USER -p $NOLT_DB_NAME  (password in $DBINI)
loginsim on 127.0.0.1:$LOGIN_PORT (log .run/loginsim.log); switch downloading off and on with
  echo 'config 0' > $CTL ;  echo 'config 4' > $CTL
Type "exit" or press Ctrl-C to stop.

EOF
"$RUN/bin/NoltFetchd" -noservice 3>&- || echo "run.sh: NoltFetchd ended with $?"
