#!/usr/bin/env bash
# Browser mode start-up: time from exec to the first answered page request,
# and the resident memory once idle, for `vantrel --serve` as built, next to
# the same with the window library (GTK + WebKit) loaded at start, which is
# what every start paid while the executable linked them.
# Usage: bench/serve_start.sh [runs]   (VANTREL_BIN picks another executable)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${VANTREL_BIN:-build/vantrel}
runs=${1:-10}
[ -x "$bin" ] || { echo "serve_start: $bin is missing; build first" >&2; exit 1; }
tmp=$(mktemp -d)
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

# One start: prints "microseconds-to-first-answer rss-KiB".
one() { # env assignments...
  rm -rf "$tmp/local" && mkdir -p "$tmp/local"
  local start url port path line rss
  start=$(now_us)
  env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA="$tmp/local" XDG_CONFIG_HOME="$tmp/local" "$@" \
    "$bin" --serve --port 0 >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  url=""
  until [ -n "$url" ]; do
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/err" >&2; echo "serve_start: vantrel ended" >&2; exit 1; }
    url=$(sed -n 's/^VANTREL_URL=//p' "$tmp/out")
  done
  port=${url#http://127.0.0.1:} port=${port%%/*} path=/${url#http://127.0.0.1:*/}
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nSec-Fetch-Site: none\r\nConnection: close\r\n\r\n' "$path" "$port" >&3
  IFS= read -r line <&3
  local took=$(($(now_us) - start))
  exec 3<&-
  case $line in "HTTP/1.1 200"*) ;; *) echo "serve_start: first answer was: $line" >&2; exit 1 ;; esac
  sleep 1
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill "$pid" && wait "$pid" 2>/dev/null || true
  pid=""
  echo "$took $rss"
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

report() { # label, env assignments...
  local label=$1
  shift
  : >"$tmp/runs"
  for _ in $(seq 1 "$runs"); do one "$@" >>"$tmp/runs"; done
  local ms rss
  ms=$(cut -d' ' -f1 "$tmp/runs" | median | awk '{printf "%.1f", $1 / 1000}')
  rss=$(cut -d' ' -f2 "$tmp/runs" | median | awk '{printf "%.1f", $1 / 1024}')
  printf '%-34s start to first answer %7s ms   idle RSS %6s MiB   (median of %s)\n' "$label" "$ms" "$rss" "$runs"
}

report "vantrel --serve"
lib=$(dirname "$(realpath "$bin")")/vantrel-window.so
if [ -f "$lib" ]; then
  report "vantrel --serve, window preloaded" LD_PRELOAD="$lib"
fi
