#!/usr/bin/env bash
# Sets up and runs the service on this machine: builds, stages an installation in .run/,
# starts a private MariaDB and Redis there and runs NoltFetchd in the console. "exit" or
# Ctrl-C stops the service, then everything this script started.
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$PWD"
RUN="$ROOT/.run"

./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
cmake --install build --prefix "$RUN" >/dev/null

cleanup() {
  "$ROOT/scripts/redis-local.sh" stop "$RUN/redis-server" >/dev/null 2>&1 || true
  "$ROOT/scripts/mariadb-local.sh" stop "$RUN/mariadb" >/dev/null 2>&1 || true
}
trap cleanup EXIT

"$ROOT/scripts/mariadb-local.sh" start "$RUN/mariadb"
# shellcheck disable=SC1091
. "$RUN/mariadb/connection.env"
umask 077
cat >"$RUN/database.ini" <<INI
[DATABASE]
DBTYPE=1
DBIP=$NOLT_DB_HOST
DBPORT=$NOLT_DB_PORT
DBName=$NOLT_DB_NAME
DBUSR=$NOLT_DB_USER
DBPWD=$NOLT_DB_PASSWORD
INI
umask 022

# The service reads the port and password of its Redis server from redis/redis.conf.
"$ROOT/scripts/redis-local.sh" start "$RUN/redis-server"
mkdir -p "$RUN/redis"
cp "$RUN/redis-server/redis.conf" "$RUN/redis/redis.conf"

# One storage disk, drive D.
mkdir -p "$RUN/disk1/gStorage"
printf '[DRIVES]\r\nD=%s\r\n' "$RUN/disk1" >"$RUN/drivemap.ini"

PORT_CLIENT=$(sed -n 's/^PORT_CLIENT=\([0-9]*\).*/\1/p' "$RUN/NoltFetchd.ini" | head -1)
echo "HTTP API and status requests: http://127.0.0.1:${PORT_CLIENT:-6609}/ (type exit to stop)"
# Ctrl-C reaches the service, which stops itself; the script waits for it, then cleans up.
trap ':' INT
"$RUN/bin/NoltFetchd" -noservice || true
