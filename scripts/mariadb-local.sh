#!/usr/bin/env bash
# A private MariaDB server for tests and run.sh, owned by the current user.
#
#   mariadb-local.sh start DIR          datadir in DIR, socket and a free loopback port,
#                                       database "noltfetch" with db/schema.sql and db/demo.sql
#   mariadb-local.sh stop DIR           shuts the server down and removes DIR's data
#   mariadb-local.sh newdb DIR NAME [demo]
#                                       (re)creates database NAME with the schema (and demo rows)
#   mariadb-local.sh dropdb DIR NAME    drops database NAME
#
# The connection facts go to DIR/connection.env (KEY=VALUE lines, mode 0600).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MAIN_DB=noltfetch
APP_USER=nolt

die() { echo "mariadb-local.sh: $*" >&2; exit 1; }

[ $# -ge 2 ] || die "usage: $0 start|stop DIR | newdb DIR NAME [demo]"
CMD=$1
mkdir -p "$2"
DIR="$(cd "$2" && pwd)"
FACTS="$DIR/connection.env"
DATA="$DIR/data"
PIDFILE="$DIR/mariadbd.pid"
SOCK="$DIR/mysqld.sock"
# A Unix socket path must stay short; fall back to the temporary folder.
if [ ${#SOCK} -gt 100 ]; then
  SOCK="${TMPDIR:-/tmp}/nolt-mariadb-$(echo "$DIR" | md5sum | cut -c1-12).sock"
fi
OS_USER="$(id -un)"

admin_sql() { mariadb --no-defaults --socket="$SOCK" -u "$OS_USER" "$@"; }

load_db() { # name, with demo rows when $2 = demo
  local name=$1 demo=${2:-}
  [[ "$name" =~ ^[A-Za-z0-9_]+$ ]] || die "bad database name: $name"
  admin_sql -e "DROP DATABASE IF EXISTS \`$name\`;
    CREATE DATABASE \`$name\` CHARACTER SET utf8 COLLATE utf8_unicode_ci;"
  admin_sql --default-character-set=utf8 "$name" <"$ROOT/db/schema.sql"
  if [ "$demo" = demo ]; then
    admin_sql --default-character-set=utf8 "$name" <"$ROOT/db/demo.sql"
  fi
}

server_alive() {
  [ -f "$PIDFILE" ] && kill -0 "$(cat "$PIDFILE")" 2>/dev/null
}

stop_server() {
  if server_alive; then
    local pid
    pid="$(cat "$PIDFILE")"
    mariadb-admin --no-defaults --socket="$SOCK" -u "$OS_USER" shutdown 2>/dev/null || kill "$pid"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
  fi
  rm -f "$PIDFILE" "$SOCK"
}

free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    if [ -z "$(ss -Htln "sport = :$p" 2>/dev/null)" ]; then
      echo "$p"
      return 0
    fi
  done
  die "no free port found"
}

start_server() {
  stop_server
  rm -rf "$DATA"
  # Temporary tables and files stay in DIR: servers of other runs share /tmp.
  mkdir -p "$DATA" "$DIR/tmp"
  mariadb-install-db --no-defaults --datadir="$DATA" --user="$OS_USER" --tmpdir="$DIR/tmp" \
    --auth-root-authentication-method=socket --skip-test-db >"$DIR/install.log" 2>&1 \
    || { cat "$DIR/install.log" >&2; die "mariadb-install-db failed"; }
  local port tries
  for tries in 1 2 3 4 5; do
    port=$(free_port)
    setsid mariadbd --no-defaults --datadir="$DATA" --user="$OS_USER" \
      --socket="$SOCK" --port="$port" --bind-address=127.0.0.1 --pid-file="$PIDFILE" \
      --tmpdir="$DIR/tmp" \
      --log-error="$DIR/error.log" --skip-name-resolve --skip-log-bin \
      --character-set-server=utf8 --collation-server=utf8_unicode_ci \
      --innodb-buffer-pool-size=64M --innodb-log-file-size=48M \
      --innodb-flush-log-at-trx-commit=2 --max-connections=600 \
      </dev/null >/dev/null 2>&1 &
    for _ in $(seq 1 300); do
      if mariadb-admin --no-defaults --socket="$SOCK" -u "$OS_USER" ping >/dev/null 2>&1; then
        PORT=$port
        return 0
      fi
      sleep 0.1
    done
    stop_server
    echo "mariadb-local.sh: start on port $port failed (try $tries)" >&2
  done
  tail -n 20 "$DIR/error.log" >&2 || true
  die "mariadbd did not start"
}

case "$CMD" in
  start)
    start_server
    PASSWORD="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
    admin_sql -e "CREATE USER '$APP_USER'@'127.0.0.1' IDENTIFIED BY '$PASSWORD';
      CREATE USER '$APP_USER'@'localhost' IDENTIFIED BY '$PASSWORD';
      GRANT ALL PRIVILEGES ON *.* TO '$APP_USER'@'127.0.0.1' WITH GRANT OPTION;
      GRANT ALL PRIVILEGES ON *.* TO '$APP_USER'@'localhost' WITH GRANT OPTION;"
    load_db "$MAIN_DB" demo
    umask 077
    cat >"$FACTS" <<EOF
NOLT_DB_HOST=127.0.0.1
NOLT_DB_PORT=$PORT
NOLT_DB_SOCKET=$SOCK
NOLT_DB_USER=$APP_USER
NOLT_DB_PASSWORD=$PASSWORD
NOLT_DB_NAME=$MAIN_DB
EOF
    echo "mariadb-local.sh: running on 127.0.0.1:$PORT ($DIR)"
    ;;
  stop)
    stop_server
    rm -rf "$DATA" "$DIR/tmp" "$FACTS"
    ;;
  newdb)
    [ $# -ge 3 ] || die "usage: $0 newdb DIR NAME [demo]"
    server_alive || die "no server runs in $DIR"
    load_db "$3" "${4:-}"
    ;;
  dropdb)
    [ $# -ge 3 ] || die "usage: $0 dropdb DIR NAME"
    [[ "$3" =~ ^[A-Za-z0-9_]+$ ]] || die "bad database name: $3"
    server_alive || exit 0
    admin_sql -e "DROP DATABASE IF EXISTS \`$3\`;"
    ;;
  *)
    die "unknown command: $CMD"
    ;;
esac
