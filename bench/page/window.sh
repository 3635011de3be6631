#!/usr/bin/env bash
# The launcher's real window under Xvfb: milliseconds from process start to the first painted
# frame of the splash, and to the page's handling of the Ready answer. The page is the built
# bundle served from the payload, with a probe added to index.html that reports both moments
# to a loopback listener. Usage: bench/page/window.sh [LAUNCHER] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
launcher=${1:-$top/build/bench/launcher/qvlauncher}
runs=${2:-5}
build=$(dirname "$(dirname "$launcher")")
qvpublish=$build/tools/qvpublish/qvpublish
dist=${QV_PAGE_DIST:-$build/frontend/dist}
work=$(mktemp -d /tmp/qv-window-bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

mkdir -p "$work/game/system" "$work/public" "$work/bin"
printf '#!/bin/sh\n' > "$work/game/system/qv.exe"
"$qvpublish" keygen --out "$work/k.key" > "$work/key.txt"
pub=$(sed -n 's/^public key: //p' "$work/key.txt")
"$qvpublish" release --key "$work/k.key" --id bench --seq 1 --version 1 --in "$work/game" \
  --out "$work/mirror" > /dev/null
"$qvpublish" serve "$work/mirror" --port 0 > "$work/serve.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
for _ in $(seq 1 50); do grep -q 'http://' "$work/serve.log" && break; sleep 0.1; done
url=$(grep -o 'http://[0-9.:]*' "$work/serve.log" | head -n 1)
# The game is not installed: the page settles in "install" as soon as the first check ends.
cat > "$work/config.json" <<JSON
{"qvlauncher": 3, "id": "bench", "build": 1, "keys": ["$pub"], "serverName": "Ardenfall",
 "mirrors": ["$url/"], "selfUpdate": false}
JSON
cp -r "$dist/." "$work/public/"
port=18412
probe="<script>(function(){function mark(n){new Image().src='http://127.0.0.1:$port/'+n+'?'+Date.now()}
new MutationObserver(function(_,o){if(document.querySelector('.qv-splash-name')){o.disconnect();
requestAnimationFrame(function(){requestAnimationFrame(function(){mark('splash')})})}}).observe(document,{childList:true,subtree:true});
new MutationObserver(function(_,o){var b=document.querySelector('button.qv-main');if(b&&b.dataset.state!=='working'){o.disconnect();mark('ready')}})
.observe(document,{childList:true,subtree:true,attributes:true})})()</script>"
PROBE="$probe" node -e '
const fs = require("fs"), f = process.argv[1];
fs.writeFileSync(f, fs.readFileSync(f, "utf8").replace("<div id=\"root\"></div>", (m) => m + process.env.PROBE));
' "$work/public/index.html"
"$qvpublish" attach --exe "$launcher" --config "$work/config.json" --public "$work/public" --out "$work/bin/launcher" > /dev/null

cat > "$work/listen.mjs" <<'JS'
import { createServer } from "node:http";
createServer((req, res) => {
  console.log(req.url.split("?")[0].slice(1), Date.now());
  res.writeHead(204).end();
}).listen(Number(process.argv[2]), "127.0.0.1");
JS
cat > "$work/inside.sh" <<SH
#!/usr/bin/env bash
export APPDATA=$work/appdata NO_AT_BRIDGE=1 GDK_BACKEND=x11 WEBKIT_DISABLE_DMABUF_RENDERER=1 ASAN_OPTIONS=detect_leaks=0
node $work/listen.mjs $port > $work/marks.log &
listener=\$!
sleep 0.5
for i in \$(seq 1 $runs); do
  rm -rf $work/appdata
  echo "start \$(date +%s%3N)" >> $work/starts.log
  $work/bin/launcher > $work/launcher.out 2>&1 &
  pid=\$!
  for _ in \$(seq 1 600); do [ "\$(grep -c ready $work/marks.log)" -ge "\$i" ] && break; sleep 0.05; done
  sleep 0.5
  kill \$pid; wait \$pid 2>/dev/null || true
done
kill \$listener
SH
chmod +x "$work/inside.sh"
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session "$work/inside.sh" > /dev/null 2>&1
paste <(cut -d' ' -f2 "$work/starts.log") <(grep '^splash' "$work/marks.log" | cut -d' ' -f2) \
  <(grep '^ready' "$work/marks.log" | cut -d' ' -f2) |
  awk '{ s = $2 - $1; r = $3 - $1; print "run " NR ": splash painted " s " ms, Ready handled " r " ms" }'
