#!/usr/bin/env bash
# The Makefile configures every build folder the same way whether ccache was installed when make
# started or only by its own setup step, so a second command rebuilds nothing.
set -euo pipefail
root="$1"
make="$(command -v make)"
nothing="$(mktemp -d)"
trap 'rm -rf "$nothing"' EXIT

# The cmake configure lines that `make -n` prints, continued lines joined.
configure_lines() {
  (cd "$root" && "$@" -n --no-print-directory "$target" 2>/dev/null) |
    sed -e ':a' -e '/\\$/N; s/\\\n//; ta' | grep '^cmake -S' || true
}

status=0
for target in configure bench build-windows fuzz-build; do
  bare="$(configure_lines env PATH="$nothing" "$make")"
  full="$(configure_lines "$make")"
  if [ -z "$bare" ]; then
    echo "FAIL $target: no configure step"; status=1; continue
  fi
  if [ "$bare" != "$full" ]; then
    echo "FAIL $target: configured differently without ccache on the PATH"
    echo "  without: $bare"; echo "  with:    $full"; status=1
  fi
  if ! grep -q -- '-DCMAKE_CXX_COMPILER_LAUNCHER=ccache' <<<"$bare"; then
    echo "FAIL $target: no compiler launcher: $bare"; status=1
  fi
done
[ "$status" -eq 0 ] && echo "ok"
exit "$status"
