#!/usr/bin/env bash
# A release an operator signs: attach a payload (and an icon) to the cross-built launcher, sign
# it with a throwaway self-signed code-signing certificate, verify the signature, and run the
# signed launcher under Wine, which must still read its payload. A signed launcher is refused by
# attach, which tells the operator to attach first.
#   signed_release_test.sh WINE_RUN QVPUBLISH.EXE QVLAUNCHER.EXE WORK_DIR
set -euo pipefail
wine_run=$1 qvpublish=$2 launcher=$3 work=$4

rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The Windows launcher is a GUI program: no console window opens when a player starts it.
headers=$(x86_64-w64-mingw32-objdump -p "$launcher")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "$launcher is not a GUI-subsystem program"

"$wine_run" "$qvpublish" keygen --out release.key >keygen.out
pub=$(grep -o 'ed25519:[A-Za-z0-9+/=]*' keygen.out)
cat >config.json <<JSON
{"qvlauncher": 3, "id": "ardenfall", "serverName": "Ardenfall", "build": 4,
 "keys": ["$pub"], "mirrors": ["http://127.0.0.1:9/"]}
JSON
rsvg-convert -w 64 -h 64 -o mark.png "$(dirname "$0")/../launcher/windows/qvlauncher.svg"

"$wine_run" "$qvpublish" attach --exe "$launcher" --config config.json --exe-name Ardenfall \
  --icon mark.png --out Ardenfall.exe >attach.out || { cat attach.out; fail "attach"; }

# The throwaway certificate: self-signed, for code signing, made now.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=QvLauncher test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout signer.key -out signer.pem 2>openssl.err || { cat openssl.err; fail "openssl"; }

osslsigncode sign -certs signer.pem -key signer.key -n "Ardenfall" -h sha256 \
  -in Ardenfall.exe -out Ardenfall-signed.exe >sign.out || { cat sign.out; fail "sign"; }
osslsigncode verify -CAfile signer.pem -in Ardenfall-signed.exe >verify.out 2>&1 ||
  { cat verify.out; fail "verify"; }
grep -q 'Signature verification: ok' verify.out || { cat verify.out; fail "verify said"; }

# The signed launcher still finds its archive and its icon in its resources...
# (The Windows programs end their lines with CR LF.)
"$wine_run" "$qvpublish" inspect --payload Ardenfall-signed.exe | tr -d '\r' >inspect.out ||
  { cat inspect.out; fail "inspect of the signed launcher"; }
grep -q '^payload: resource QVDATA' inspect.out || { cat inspect.out; fail "payload placement"; }
grep -q '^icon: 64x64 png$' inspect.out || { cat inspect.out; fail "icon"; }

# ...and runs on it: "info" prints the server's configuration through a pipe.
"$wine_run" Ardenfall-signed.exe --headless info --lang en </dev/null | tr -d '\r' >info.out ||
  { cat info.out; fail "--headless info of the signed launcher failed"; }
grep -q '^{"event":"info","value":{"serverName":"Ardenfall"' info.out ||
  { cat info.out; fail "the signed launcher did not print its configuration"; }
# Running it changed nothing that the signature covers.
osslsigncode verify -CAfile signer.pem -in Ardenfall-signed.exe >/dev/null 2>&1 ||
  fail "the signature broke after a run"

# Attaching to a signed launcher is refused, and says what to do; nothing is written.
if "$wine_run" "$qvpublish" attach --exe Ardenfall-signed.exe --config config.json \
  --out again.exe >again.out; then
  fail "attach wrote into a signed launcher"
fi
grep -q 'is signed; attach to the unsigned launcher first, then sign the result' again.out ||
  { cat again.out; fail "attach's message"; }
[ ! -e again.exe ] || fail "attach left again.exe behind"
echo "signed release: ok"
