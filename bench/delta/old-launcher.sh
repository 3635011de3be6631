#!/usr/bin/env bash
# Builds the launcher of an earlier commit (optimised, with ccache), so the delta benchmark can
# show that a launcher made before chunks updates from a chunked mirror as it always did.
# Usage: bench/delta/old-launcher.sh COMMIT OUT
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
commit=$1
out=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-old-launcher.XXXXXX")
tree=$tmp/src
cleanup() {
  git -C "$top" worktree remove --force "$tree" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
git -C "$top" worktree add --detach -q "$tree" "$commit"
cd "$tree"
bash scripts/setup > /dev/null
export CCACHE_BASEDIR=$tree CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF -DQV_BENCH=ON \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DQV_BUILD=0 > /dev/null
cmake --build build --target qvlauncher -j "$(nproc)" > "$tmp/build.log" || {
  tail -n 30 "$tmp/build.log" >&2
  exit 1
}
mkdir -p "$(dirname "$out")"
cp build/launcher/qvlauncher "$out"
echo "launcher of $(git rev-parse --short HEAD) in $out"
