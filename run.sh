#!/usr/bin/env bash
# Sets up and runs NoltFetchd on this machine: installs missing packages, builds, stages an
# installation folder under .run/, starts private MariaDB and Redis servers, the login server
# simulator and the recorder network, then runs the service in this console.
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

# One storage disk: drive D of the drive map is .run/storage/d.
mkdir -p "$RUN/storage/d"
if [ ! -f "$RUN/drivemap.ini" ]; then
  : >"$RUN/drivemap.ini"
  ini_set "$RUN/drivemap.ini" DRIVES D "$RUN/storage/d"
fi

# The recorder network: simrec serves the recorders of .run/simrec.conf. run.sh writes that
# file (dated today) unless it was edited by hand: remove its first line to keep it.
SIMREC_CONF=$RUN/simrec.conf
if [ ! -f "$SIMREC_CONF" ] || head -1 "$SIMREC_CONF" | grep -q '^# written by run.sh'; then
  TODAY=$(date +%F)
  YESTERDAY=$(date -d yesterday +%F)
  TASK_DAY=$(date -d '2 hours ago' +%F)
  TASK_HOUR=$(date -d '2 hours ago' +%H)
  cat >"$SIMREC_CONF" <<CONF
# written by run.sh on $TODAY: the demo recorders of db/demo.sql
device 10001
file 10001 path=/mnt/sd1/record/ch1_${TODAY//-/}_080000.264 date=$TODAY begin=08:00:00 end=08:10:00 channel=1 size=8388608
file 10001 path=/mnt/sd1/record/ch0_${TASK_DAY//-/}_${TASK_HOUR}1000.264 date=$TASK_DAY begin=$TASK_HOUR:10:00 end=$TASK_HOUR:40:00 channel=0 size=4194304
file 10001 path=/mnt/sd1/picture/ch1_${TODAY//-/}_080001.jpg date=$TODAY begin=08:00:01 end=08:00:01 channel=1 size=180000
file 10001 path=/mnt/sd1/record/ch1_${YESTERDAY//-/}_090000.264 date=$YESTERDAY begin=09:00:00 end=09:05:00 channel=1 size=6291456
device 10002
file 10002 path=/mnt/sd1/record/ch1_${TODAY//-/}_100000.264 date=$TODAY begin=10:00:00 end=10:05:00 channel=1 size=2097152
device 10003
file 10003 path=/mnt/sd1/record/ch1_${TASK_DAY//-/}_${TASK_HOUR}2000.264 date=$TASK_DAY begin=$TASK_HOUR:20:00 end=$TASK_HOUR:25:00 channel=1 size=3145728
device 10004
device 10005 rate=1000000
file 10005 path=/mnt/sd1/record/ch2_${TODAY//-/}_120000.264 date=$TODAY begin=12:00:00 end=12:10:00 channel=2 size=10485760
CONF
fi
rm -f "$RUN/simrec.log"
"$RUN/bin/simrec" --config "$SIMREC_CONF" >"$RUN/simrec.log" 2>&1 &
pids+=($!)
SIMREC_PORT=
for _ in $(seq 100); do
  SIMREC_PORT=$(sed -n 's/^PORT //p' "$RUN/simrec.log")
  [ -n "$SIMREC_PORT" ] && break
  sleep 0.1
done
[ -n "$SIMREC_PORT" ] || { echo "run.sh: simrec did not start: $(cat "$RUN/simrec.log")" >&2; exit 1; }

# The login server simulator; it reports configuration word 4 (downloading on) and, as the
# platform server, is the service's media directory: it names simrec as the gateway of the
# recorders, so the service needs no setting for the recorder network. Control lines
# written to .run/loginsim.ctl reach it (e.g. "config 0" switches downloading off).
LOGIN_KEY=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
CTL=$RUN/loginsim.ctl
rm -f "$CTL" "$RUN/loginsim.log"
mkfifo -m 600 "$CTL"
exec 3<>"$CTL"
"$RUN/bin/loginsim" --key "$LOGIN_KEY" --config 4 --gateway "127.0.0.1:$SIMREC_PORT" <&3 >"$RUN/loginsim.log" 2>&1 &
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

cat <<EOF

NoltFetchd runs from $RUN/bin (logs in $RUN/bin/Log/NoltFetchd/).
Downloads land in $RUN/storage/d/gStorage/.
HTTP API on http://127.0.0.1:$CLIENT_PORT/ :
  curl 'http://127.0.0.1:$CLIENT_PORT/AddDownFileTask.do?...'
  curl 'http://127.0.0.1:$CLIENT_PORT/GetDownFileTaskProgress.do?TaskID=1'
  curl 'http://127.0.0.1:$CLIENT_PORT/CancelDownFileTask.do?TaskID=1'
  curl 'http://127.0.0.1:$CLIENT_PORT/DownloadFile.do?DownSvrPath=...'
MariaDB: mariadb --socket=$NOLT_DB_SOCKET -u $NOLT_DB_USER -p $NOLT_DB_NAME  (password in $DBINI)
simrec (the recorders of .run/simrec.conf) on 127.0.0.1:$SIMREC_PORT (log .run/simrec.log)
loginsim on 127.0.0.1:$LOGIN_PORT (log .run/loginsim.log); switch downloading off and on with
  echo 'config 0' > $CTL ;  echo 'config 4' > $CTL
Type "exit" or press Ctrl-C to stop.

EOF
"$RUN/bin/NoltFetchd" -noservice 3>&- || echo "run.sh: NoltFetchd ended with $?"
