#!/usr/bin/env bash
# The first chunked update after a whole install: one large archive with a 64 KiB edit in the
# middle and two smaller ones unchanged; blocks read and written by the update, page cache
# dropped first; each update run is sampled through /proc/PID/io, less an idle start of the same
# launcher. Usage: bench/delta/first-update.sh BUILD [MB] (as root: it drops the page cache)
set -euo pipefail
B=$1; MB=${2:-64}
qp=$B/tools/qvpublish/qvpublish; L=$B/launcher/qvlauncher
w=$(mktemp -d /var/tmp/qvio.XXXXXX)
trap 'kill $ng 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$w"' EXIT
mkdir -p $w/v1/data
head -c $((MB << 20)) /dev/urandom > $w/v1/data/big.pak
head -c $((12 << 20)) /dev/urandom > $w/v1/data/a.pak
head -c $((12 << 20)) /dev/urandom > $w/v1/data/b.pak; echo game > $w/v1/game.bin
cp -r $w/v1 $w/v2
dd if=/dev/urandom of=$w/v2/data/big.pak bs=64K count=1 seek=$((MB * 8)) conv=notrunc status=none
$qp keygen --out $w/k.key > $w/key.txt
pub=$(sed -n 's/^public key: //p' $w/key.txt)
port=$((30000 + RANDOM % 10000))
mkdir -p $w/ng
cat > $w/ng/nginx.conf <<CONF
daemon off; master_process off; worker_processes 1; pid $w/ng/pid; error_log $w/ng/err warn;
events {} http { access_log off; client_body_temp_path $w/ng/b; proxy_temp_path $w/ng/p;
fastcgi_temp_path $w/ng/f; uwsgi_temp_path $w/ng/u; scgi_temp_path $w/ng/s;
server { listen 127.0.0.1:$port; root $w; } }
CONF
/usr/sbin/nginx -c $w/ng/nginx.conf -p $w/ng & ng=$!
sleep 0.5
for m in chunks whole; do
  extra=(); [ $m = whole ] && extra=(--no-chunks)
  $qp release --key $w/k.key --id io --seq 1 --version 1 --in $w/v1 --out $w/m-$m "${extra[@]}" > /dev/null
  printf '{"qvlauncher": 3, "id": "io", "build": 1, "keys": ["%s"], "mirrors": ["http://127.0.0.1:%s/m-%s/"], "selfUpdate": false, "gameExe": {"en": "game.bin"}}' "$pub" $port $m > $w/c-$m.json
  $qp attach --exe $L --config $w/c-$m.json --out $w/L-$m > /dev/null; chmod +x $w/L-$m
  APPDATA=$w/d-$m $w/L-$m --headless install --dir $w/p-$m --lang en > $w/i-$m.log
done
# As before the index was kept after a whole install: a second install of release 1, its index
# removed.
cp $w/L-chunks $w/L-cut
APPDATA=$w/d-cut $w/L-cut --headless install --dir $w/p-cut --lang en > $w/i-cut.log
rm -rf $w/p-cut/.launcher/index
$qp release --key $w/k.key --id io --seq 2 --version 2 --in $w/v2 --out $w/m-chunks > /dev/null
$qp release --key $w/k.key --id io --seq 2 --version 2 --in $w/v2 --out $w/m-whole --no-chunks > /dev/null
total=$(( MB << 20 ))  # the archive that changed
# run NAME: the update (or the idle baseline) in the background, /proc/PID/io and VmHWM sampled
# until it ends; prints seconds rchar wchar read_bytes write_bytes hwm_kb.
run() {
  local m=$1 t0 pid rc=0 wc=0 rb=0 wb=0 hwm=0 line
  sync; echo 3 > /proc/sys/vm/drop_caches
  t0=$(date +%s.%N)
  APPDATA=$w/d-$m $w/L-$m --headless check --dir $w/p-$m --lang en > $w/u-$m.log 2>&1 &
  pid=$!
  while kill -0 $pid 2>/dev/null; do
    if line=$(awk '/^rchar/{a=$2}/^wchar/{b=$2}/^read_bytes/{c=$2}/^write_bytes/{d=$2}END{print a, b, c, d}' /proc/$pid/io 2>/dev/null) && [ -n "$line" ]; then
      read -r rc wc rb wb <<< "$line"
    fi
    h=$(awk '/^VmHWM/{print $2}' /proc/$pid/status 2>/dev/null) && [ -n "$h" ] && hwm=$h
    sleep 0.02
  done
  wait $pid || true
  echo "$(echo "$(date +%s.%N) - $t0" | bc) $rc $wc $rb $wb $hwm"
}
x() { echo "scale=2; $1 / $total" | bc; }
for m in chunks cut whole; do
  read -r s rc wc rb wb hwm <<< "$(run $m)"
  diff -r --exclude=.launcher $w/v2 $w/p-$m > /dev/null || { echo "$m: folder differs"; tail -3 $w/u-$m.log; }
  read -r s0 rc0 wc0 rb0 wb0 hwm0 <<< "$(run $m)"  # nothing left to do: the start-up's share
  echo "$m: ${s} s (idle start ${s0} s); read calls $(x $((rc - rc0)))x, write calls $(x $((wc - wc0)))x, disk reads $(x $((rb - rb0)))x, disk writes $(x $((wb - wb0)))x the changed archive ($((total >> 20)) MiB); peak ${hwm} KiB"
done
