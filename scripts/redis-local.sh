#!/usr/bin/env bash
# Starts or stops a private redis-server for tests and run.sh:
#   redis-local.sh start DIR   picks a free loopback port and a random password, starts the
#                              server in DIR and writes DIR/redis.env (port=..., password=...)
#   redis-local.sh stop DIR    stops it and removes DIR
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?folder}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# A daemon that has exited may stay a zombie for a while until its reaper runs.
alive() { local s; s=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${s:0:1}" != Z ]; }

stop_server() {
  if [ -f "$dir/redis.pid" ]; then
    pid=$(cat "$dir/redis.pid")
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
      alive "$pid" && kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/redis.pid"
  fi
}

case "$cmd" in
  start)
    stop_server
    mkdir -p "$dir"
    chmod 700 "$dir"
    password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    for _ in $(seq 20); do
      port=$((20000 + RANDOM % 40000))
      port_in_use "$port" && continue
      umask 077
      cat > "$dir/redis.conf" <<CONF
bind 127.0.0.1
port $port
requirepass $password
dir $dir
pidfile $dir/redis.pid
logfile $dir/redis.log
daemonize yes
save ""
appendonly no
databases 16
CONF
      redis-server "$dir/redis.conf" || continue
      for _ in $(seq 50); do
        if redis-cli -h 127.0.0.1 -p "$port" -a "$password" --no-auth-warning ping 2>/dev/null \
            | grep -q PONG; then
          printf 'port=%s\npassword=%s\n' "$port" "$password" > "$dir/redis.env"
          echo "redis-server on 127.0.0.1:$port in $dir"
          exit 0
        fi
        sleep 0.1
      done
      stop_server
    done
    echo "redis-local.sh: could not start redis-server" >&2
    exit 1
    ;;
  stop)
    stop_server
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
