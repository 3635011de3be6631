# Shared by scripts/setup-windows and scripts/setup-linux (sourced, not run): libraries built
# from Debian's source packages into a cache folder, each once per source version and recipe.
# The sourcing script sets `cache` (the cache folder), `me` (its name, for messages) and `sudo`.

# Source packages need deb-src entries; add our own for this Debian suite when there are none.
debsrc_sources() {
  if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    . /etc/os-release
    local suite=${VERSION_CODENAME:?unknown Debian suite}
    echo "$me: adding deb-src entries for $suite"
    $sudo tee /etc/apt/sources.list.d/qvlauncher-src.sources >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  # The source lists are read once; a later run finds them there. (The output is taken whole:
  # grep -q would close the pipe early and pipefail would count apt-cache's SIGPIPE as a miss.)
  if ! grep -q '^Version:' <<<"$(apt-cache showsrc openssl 2>/dev/null || true)"; then
    $sudo apt-get update -q
  fi
  mkdir -p "$cache/src" "$cache/build" "$cache/stamps"
}

# srcvers PACKAGE: the source versions apt knows, newest first.
srcvers() { apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -Vr | uniq; }

# fetch PACKAGE: unpacks the newest source version that the archive serves, once; prints its
# folder. A version whose files the archive no longer has falls back to the next one.
fetch() {
  local pkg=$1 ver dir tmp top
  for ver in $(srcvers "$pkg"); do
    dir=$cache/src/$pkg-$ver
    [ -f "$dir/.unpacked" ] && { echo "$dir"; return 0; }
  done
  for ver in $(srcvers "$pkg"); do
    dir=$cache/src/$pkg-$ver
    tmp=$cache/src/tmp-$pkg
    rm -rf "$dir" "$tmp"
    mkdir -p "$tmp"
    if (cd "$tmp" && apt-get source -q "$pkg=$ver" >&2); then
      top=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -1)
      if [ -n "$top" ]; then
        mv "$top" "$dir"
        rm -rf "$tmp"
        touch "$dir/.unpacked"
        echo "$dir"
        return 0
      fi
    fi
    echo "$me: $pkg $ver is not available, trying an older version" >&2
  done
  rm -rf "$tmp"
  echo "$me: no source of $pkg could be fetched" >&2
  return 1
}

# stamp NAME: whether NAME (with its version, options and toolchain) is built already.
stamp() { [ -f "$cache/stamps/$1" ]; }
done_stamp() { touch "$cache/stamps/$1"; }

timed() {
  local name=$1; shift
  local t0=$SECONDS
  "$@" || return 1
  echo "$me: $name built in $((SECONDS - t0)) s"
}

# build_deps TOOLCHAIN DEP...: fetches each DEP's source and runs build_DEP on it unless its
# stamp (source version, TOOLCHAIN, recipe revision from recipe_rev) is there.
build_deps() {
  local tc=$1 dep src name; shift
  for dep in "$@"; do
    src=$(fetch "$dep")
    name=$(basename "$src")-$tc-r$(recipe_rev "$dep")
    if ! stamp "$name"; then timed "$dep" "build_$dep" "$src" || exit 1; done_stamp "$name"; fi
  done
}
