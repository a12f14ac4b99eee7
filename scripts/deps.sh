#!/usr/bin/env bash
# Installs every Debian package the build, the tests and run.sh need; quiet when all are present.
set -euo pipefail
PKGS=(build-essential cmake pkg-config git
      libssl-dev libjsoncpp-dev libmariadb-dev mariadb-server libhiredis-dev redis-server nginx
      libasio-dev libavformat-dev libavcodec-dev libavutil-dev ffmpeg libwxgtk3.2-dev xvfb xdotool
      libsystemd-dev uuid-dev libpugixml-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
      tzdata procps psmisc curl)
# The libFuzzer build (scripts/fuzz.sh) needs clang and its runtime.
[ "${NOLT_FUZZ:-0}" = 1 ] && PKGS+=(clang libclang-rt-14-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
