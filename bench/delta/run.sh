#!/usr/bin/env bash
# Updates of large archive files: what the launcher fetches with content-defined chunks against
# the bytes that really changed, today's whole-file update, and casync with the same chunk sizes,
# all on one loopback nginx. Usage: bench/delta/run.sh [--mb M] [--seed S] [--shape scattered]
# (--shape scattered: two 40 MB archives with scattered edits, insertions, a cut and an append)
# OLD_LAUNCHER=path adds a launcher built before chunks, updating from the chunked mirror.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$top/build/bench}
qvpublish=$build/tools/qvpublish/qvpublish
launcher=$build/launcher/qvlauncher
gen=$build/bench/delta/bench_delta_gen
sim=$build/bench/delta/bench_delta_chunks
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-delta-bench.XXXXXX")
nginx_pid=
cleanup() {
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The chunker's sizes as the format fixes them, so casync cuts alike.
size() { echo $(($(sed -n "s/.*constexpr std::uint32_t $1 = \(.*\);/\1/p" "$top/core/manifest/chunk.h"))); }
if [ -n "${CHUNK_SIZES:-}" ]; then
  IFS=: read -r cmin cavg cmax <<< "$CHUNK_SIZES"
else
  cmin=$(size kChunkMin) cavg=$(size kChunkAvg) cmax=$(size kChunkMax)
fi

echo "scratch: $work"
"$gen" "$work/v1" "$work/v2" "$@" > "$work/gen.txt"
floor=$(awk '$1 == "floor" {print $2}' "$work/gen.txt")
newbytes=$(awk '$1 == "new" {print $2}' "$work/gen.txt")

"$qvpublish" keygen --out "$work/k.key" > "$work/key.txt"
pub=$(sed -n 's/^public key: //p' "$work/key.txt")

# seconds KEY COMMAND...: runs it, keeps its wall time, peak memory and the blocks it read from
# and wrote to the file system (512-byte units, as the kernel counts them) under KEY.
declare -A secs mem rblocks wblocks
measure() {
  local key=$1
  shift
  /usr/bin/time -f '%e %M %I %O' -o "$work/time.$key" "$@" > "$work/out.$key" 2>&1 || {
    echo "$key failed:" >&2
    tail -n 20 "$work/out.$key" >&2
    exit 1
  }
  read -r secs[$key] mem[$key] rblocks[$key] wblocks[$key] < "$work/time.$key"
}

# publish KEY MIRROR SEQ DIR [FLAGS...]: a timed release into that mirror folder.
publish() {
  local key=$1 m=$2 seq=$3 dir=$4
  shift 4
  measure "$key" "$qvpublish" release --key "$work/k.key" --id delta --seq "$seq" \
    --version "$seq" --in "$dir" --out "$work/$m" "$@"
}

publish pub-chunks-1 m-chunks 1 "$work/v1"
publish pub-whole-1 m-whole 1 "$work/v1" --no-chunks
mkdir -p "$work/castr"

port=$((20000 + RANDOM % 10000))
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  log_format qv '\$status \$bytes_sent \$request_uri';
  access_log $work/nginx/access.log qv;
  client_body_temp_path $work/nginx/tmp-body;
  proxy_temp_path $work/nginx/tmp-proxy;
  fastcgi_temp_path $work/nginx/tmp-fastcgi;
  uwsgi_temp_path $work/nginx/tmp-uwsgi;
  scgi_temp_path $work/nginx/tmp-scgi;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $work;
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
sleep 0.5
url=http://127.0.0.1:$port
served() { awk '{n += $2} END {print n + 0}' "$work/nginx/access.log"; }
resetlog() { : > "$work/nginx/access.log"; }

launcherFor() {  # launcherFor NAME MIRROR EXE
  cat > "$work/config-$1.json" <<JSON
{"qvlauncher": 3, "id": "delta", "build": 1, "keys": ["$pub"], "serverName": "Delta",
 "mirrors": ["$url/$2/"], "selfUpdate": false}
JSON
  "$qvpublish" attach --exe "$3" --config "$work/config-$1.json" --out "$work/launcher-$1" > /dev/null
  chmod +x "$work/launcher-$1"
}
launcherFor chunks m-chunks "$launcher"
launcherFor whole m-whole "$launcher"
ways=(chunks whole)
if [ -n "${OLD_LAUNCHER:-}" ]; then
  launcherFor old m-chunks "$OLD_LAUNCHER"
  ways+=(old)
fi

for w in "${ways[@]}"; do
  APPDATA=$work/data-$w "$work/launcher-$w" --headless install --dir "$work/p-$w" --lang en > "$work/install-$w.log"
done

publish pub-chunks-2 m-chunks 2 "$work/v2"
publish pub-whole-2 m-whole 2 "$work/v2" --no-chunks

declare -A fetched
for w in "${ways[@]}"; do
  sync
  echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
  resetlog
  measure "update-$w" env APPDATA="$work/data-$w" "$work/launcher-$w" --headless check --dir "$work/p-$w" --lang en
  fetched[$w]=$(served)
  # What the bytes were: chunks, whole objects, and the rest (pointer, manifest, lists).
  awk -v w="$w" '{ k = $3 ~ /^\/[^/]*\/chunks\// ? "chunks" : $3 ~ /^\/[^/]*\/objects\// ? "objects" : "other"
    n[k] += $2; c[k]++ } END { printf "%s:", w; for (k in n) printf " %s %d requests %.2f MiB;", k, c[k], n[k] / 1048576; print "" }' \
    "$work/nginx/access.log" >> "$work/breakdown.txt"
  diff -r --exclude=.launcher "$work/v2" "$work/p-$w" > /dev/null || {
    echo "the $w update did not make the folder equal to release 2" >&2
    exit 1
  }
done

# casync: each archive cut into a blob index, the old file as seed, index and chunks over HTTP.
# The small files are not given to it: its count has only the archives, the launcher's all.
t0=$(date +%s.%N)
for v in v1 v2; do
  for f in "$work/$v"/data/*.pak; do
    casync make --compression=zstd --chunk-size="$cmin:$cavg:$cmax" --store="$work/castr" \
      "$work/$v-$(basename "$f").caibx" "$f" > /dev/null
  done
done
casyncMake=$(printf %.2f "$(echo "$(date +%s.%N) - $t0" | bc)")
resetlog
mkdir -p "$work/casync-out"
t0=$(date +%s.%N)
for f in "$work"/v2/data/*.pak; do
  b=$(basename "$f")
  casync extract --store="$url/castr" --seed="$work/v1/data/$b" \
    "$url/v2-$b.caibx" "$work/casync-out/$b" > /dev/null
  cmp -s "$f" "$work/casync-out/$b" || { echo "casync made a different $b" >&2; exit 1; }
done
casyncApply=$(printf %.2f "$(echo "$(date +%s.%N) - $t0" | bc)")
fetched[casync]=$(served)

storage() { du -sb "$1" | cut -f1; }
extra=$(( $(storage "$work/m-chunks") - $(storage "$work/m-whole") ))
whole=${fetched[whole]}
pct() { echo "scale=2; 100 * $1 / $2" | bc; }
mib() { echo "scale=1; $1 / 1048576" | bc; }

echo
echo "release: $(mib "$newbytes") MiB; chunk sizes $cmin / $cavg / $cmax"
printf '| %-40s | %12s | %9s | %9s | %9s |\n' "update" "fetched MiB" "of whole" "x floor" "seconds"
printf '|%s|\n' "------------------------------------------|--------------|-----------|-----------|-----------"
row() { printf '| %-40s | %12s | %8s%% | %9s | %9s |\n' "$1" "$(mib "$2")" "$(pct "$2" "$whole")" \
  "$(echo "scale=2; $2 / $floor" | bc)" "$3"; }
row "bytes that really changed (floor)" "$floor" "-"
row "launcher, chunks" "${fetched[chunks]}" "${secs[update-chunks]}"
row "launcher, whole files (today)" "$whole" "${secs[update-whole]}"
[ -z "${fetched[old]:-}" ] || row "launcher before chunks, chunked mirror" "${fetched[old]}" "${secs[update-old]}"
row "casync (archives only, same chunk sizes)" "${fetched[casync]}" "$casyncApply"
echo
echo "chunks fetched / casync: $(echo "scale=3; ${fetched[chunks]} / ${fetched[casync]}" | bc)"
echo "peak memory of the update: chunks $((mem[update-chunks] / 1024)) MiB, whole $((mem[update-whole] / 1024)) MiB"
# Reads count only what came from the disk (the caches are dropped before each update).
ratio() { echo "scale=2; $1 * 512 / $newbytes" | bc; }
for w in chunks whole; do
  echo "update $w: read $(ratio "${rblocks[update-$w]}")x, wrote $(ratio "${wblocks[update-$w]}")x the release's size"
done
echo "update time, chunks / whole: $(echo "scale=2; ${secs[update-chunks]} / ${secs[update-whole]}" | bc)"
echo "publishing release 1: ${secs[pub-chunks-1]} s with chunks, ${secs[pub-whole-1]} s without"
echo "publishing release 2: ${secs[pub-chunks-2]} s with chunks, ${secs[pub-whole-2]} s without"
echo "casync make of both versions: $casyncMake s"
echo "what each update fetched:"
cat "$work/breakdown.txt"
echo "mirror's extra storage for chunks: $(mib "$extra") MiB over $(mib "$(storage "$work/m-whole")") MiB"
# The mean chunk of each chunker on release 2's archives: a caibx holds 40 bytes a chunk after
# 64 bytes of headers and before a 40-byte tail; qvpublish prints its distinct chunks.
paks=$(cat "$work"/v2/data/*.pak | wc -c)
cachunks=0
for f in "$work"/v2-*.caibx; do cachunks=$((cachunks + ($(stat -c %s "$f") - 104) / 40)); done
ours=$(sed -n 's/^chunks: .*), \([0-9]*\) distinct chunks.*/\1/p' "$work/out.pub-chunks-2")
echo "mean chunk of release 2's archives: casync $((paks / cachunks / 1024)) KiB ($cachunks chunks), launcher $((paks / ${ours:-1} / 1024)) KiB (${ours:-?} distinct chunks)"
# What a smaller average chunk would trade on the same archives: bytes against requests.
if [ -x "$sim" ]; then
  echo "the archives cut at other averages (a quarter minimum, four times maximum):"
  (cd "$work/v2" && ls data/*.pak) | xargs "$sim" "$work/v1" "$work/v2"
fi
