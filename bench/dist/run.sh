#!/usr/bin/env bash
# The release files at work: install and verify of one release from a loopback mirror with the
# dist Linux launcher, the optimised bench build's launcher and the dist Windows launcher under
# Wine, on the same release, as medians of ROUNDS runs.
# Usage: bench/dist/run.sh [--mb M] [--files N] [--rounds R]   (make bench-dist)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dist=${DIST:-$top/dist}
bench=${BENCH_BUILD:-$top/build/bench}
mb=200 files=400 rounds=3
while [ $# -gt 0 ]; do
  case $1 in
    --mb) mb=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: $0 [--mb M] [--files N] [--rounds R]" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-dist-bench.XXXXXX")
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
qvpublish=$dist/qvpublish

echo "scratch: $work; $mb MB in $files files, $rounds rounds"
mkdir -p "$work/game"
per=$((mb * 1024 * 1024 / files))
for i in $(seq 1 "$files"); do
  head -c "$per" /dev/urandom > "$work/game/file$i.pak"
done
"$qvpublish" keygen --out "$work/k.key" > "$work/key.txt"
pub=$(sed -n 's/^public key: //p' "$work/key.txt")
"$qvpublish" release --key "$work/k.key" --id bench --seq 1 --version 1 --in "$work/game" \
  --out "$work/mirror" > /dev/null
"$qvpublish" serve "$work/mirror" --port 0 > "$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 1 50); do grep -q 'http://' "$work/serve.log" && break; sleep 0.1; done
url=$(grep -o 'http://[0-9.:]*' "$work/serve.log" | head -n 1)
cat > "$work/config.json" <<JSON
{"qvlauncher": 3, "id": "bench", "build": 1, "keys": ["$pub"], "serverName": "Bench",
 "mirrors": ["$url/"], "selfUpdate": false}
JSON

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
now() { date +%s%N; }
# run NAME LAUNCHER DIR [WRAPPER...]: times install and verify ROUNDS times each.
declare -A result
run() {
  local name=$1 exe=$2 dir=$3
  shift 3
  local i t0 ins=() ver=()
  for i in $(seq 1 "$rounds"); do
    rm -rf "$work/player-$name"
    t0=$(now)
    "$@" "$exe" --headless install --dir "$dir" > "$work/$name.out" 2>&1 ||
      { tail -5 "$work/$name.out"; echo "$name: install failed" >&2; exit 1; }
    ins+=($((($(now) - t0) / 1000000)))
    t0=$(now)
    "$@" "$exe" --headless verify --dir "$dir" > "$work/$name.out" 2>&1 ||
      { tail -5 "$work/$name.out"; echo "$name: verify failed" >&2; exit 1; }
    ver+=($((($(now) - t0) / 1000000)))
  done
  result[$name]="$(printf '%s\n' "${ins[@]}" | median) $(printf '%s\n' "${ver[@]}" | median)"
  echo "$name: install ${ins[*]} ms, verify ${ver[*]} ms"
}

export APPDATA=$work/data
"$qvpublish" attach --exe "$dist/qvlauncher" --config "$work/config.json" --out "$work/dist-linux" >/dev/null
chmod +x "$work/dist-linux"
run dist-linux "$work/dist-linux" "$work/player-dist-linux"
if [ -x "$bench/launcher/qvlauncher" ]; then
  "$qvpublish" attach --exe "$bench/launcher/qvlauncher" --config "$work/config.json" \
    --out "$work/bench-linux" >/dev/null
  chmod +x "$work/bench-linux"
  run bench-linux "$work/bench-linux" "$work/player-bench-linux"
fi
if command -v wine >/dev/null && [ -f "$dist/qvlauncher.exe" ]; then
  "$qvpublish" attach --exe "$dist/qvlauncher.exe" --config "$work/config.json" \
    --out "$work/dist-win.exe" >/dev/null
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe="
  env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i > /dev/null 2>&1
  run dist-win "$work/dist-win.exe" "Z:${work//\//\\}\\player-dist-win" env -u DISPLAY -u WAYLAND_DISPLAY wine
fi

echo
printf '%-12s %12s %12s %10s %10s\n' launcher "install ms" "verify ms" "install x" "verify x"
read -r bi bv <<< "${result[dist-linux]}"
for name in dist-linux bench-linux dist-win; do
  [ -n "${result[$name]:-}" ] || continue
  read -r i v <<< "${result[$name]}"
  printf '%-12s %12s %12s %10s %10s\n' "$name" "$i" "$v" \
    "$(awk -v a="$i" -v b="$bi" 'BEGIN {printf "%.2f", a / b}')" \
    "$(awk -v a="$v" -v b="$bv" 'BEGIN {printf "%.2f", a / b}')"
done
