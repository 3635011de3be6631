#!/usr/bin/env bash
# The start-up benchmark under Xvfb: the floor (the launcher's window painting one line of text)
# against the launcher's native splash, its page's first frame and its handling of Ready,
# alternating, RUNS each. Usage: bench/page/window.sh [BUILD] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench}
runs=${2:-5}
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  env NO_AT_BRIDGE=1 GDK_BACKEND=x11 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  node "$top/bench/page/startup.mjs" "$build" "$runs"
