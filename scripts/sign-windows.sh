#!/bin/sh
# Signs every program and DLL under DIR (tovrin.exe, the bundled DLLs and
# Qt's plugins) with Authenticode, through osslsigncode, so that Smart App
# Control and SmartScreen know who made them:
#   scripts/sign-windows.sh DIR
# The certificate and its key come from the environment, one of:
#   TOVRIN_SIGN_PKCS12               a PKCS#12 file (.pfx, .p12) holding both
#   TOVRIN_SIGN_CERT, TOVRIN_SIGN_KEY  the certificate (PEM or DER; its chain
#                                    may follow it in a PEM file) and the key
# with TOVRIN_SIGN_PASS the key's or the PKCS#12 file's password, if it has
# one, and TOVRIN_SIGN_TIMESTAMP an RFC 3161 timestamp server's URL, so that
# the signatures stay valid after the certificate expires. With none of
# them given, nothing is signed and it says so; a half-given or refused
# certificate is an error, and the zip is not made.
set -eu
scripts=$(cd "$(dirname "$0")" && pwd)

say() { echo "sign-windows: $*"; }
fail() { echo "sign-windows: $*" >&2; exit 1; }

[ $# -eq 1 ] && [ -d "$1" ] || fail "usage: scripts/sign-windows.sh DIR (a folder of the bundle)"
dir=$1
pkcs12=${TOVRIN_SIGN_PKCS12:-}
cert=${TOVRIN_SIGN_CERT:-}
key=${TOVRIN_SIGN_KEY:-}
timestamp=${TOVRIN_SIGN_TIMESTAMP:-}

if [ -z "$pkcs12$cert$key" ]; then
    say "not signed: neither TOVRIN_SIGN_PKCS12 nor TOVRIN_SIGN_CERT and TOVRIN_SIGN_KEY is set"
    exit 0
fi
if [ -n "$pkcs12" ] && [ -n "$cert$key" ]; then
    fail "TOVRIN_SIGN_PKCS12 and TOVRIN_SIGN_CERT/TOVRIN_SIGN_KEY are both set: give one of them"
fi
if [ -z "$pkcs12" ]; then
    [ -n "$cert" ] || fail "TOVRIN_SIGN_KEY is set but TOVRIN_SIGN_CERT, its certificate, is not"
    [ -n "$key" ] || fail "TOVRIN_SIGN_CERT is set but TOVRIN_SIGN_KEY, its private key, is not"
fi
readable() { [ -z "$1" ] || { [ -f "$1" ] && [ -r "$1" ]; } || fail "$1: no such readable file"; }
readable "$pkcs12"
readable "$cert"
readable "$key"

. "$scripts/install-missing.sh"
install_missing sign-windows osslsigncode

# The password goes to osslsigncode in a file of the run's own, never on
# its command line, where every user's ps would show it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set --
if [ -n "$pkcs12" ]; then
    set -- -pkcs12 "$pkcs12"
    what=$pkcs12
else
    set -- -certs "$cert" -key "$key"
    what=$cert
fi
if [ -n "${TOVRIN_SIGN_PASS:-}" ]; then
    (umask 077 && printf '%s' "$TOVRIN_SIGN_PASS" >"$work/pass")
    set -- "$@" -readpass "$work/pass"
fi
if [ -n "$timestamp" ]; then
    set -- "$@" -ts "$timestamp"
fi

count=0
find "$dir" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort >"$work/files"
while IFS= read -r file; do
    if ! osslsigncode sign "$@" -h sha256 -n tovrin -in "$file" -out "$work/signed" \
        </dev/null >"$work/log" 2>&1; then
        cat "$work/log" >&2
        fail "$file: not signed with $what (osslsigncode's reason above)"
    fi
    # Keeps the file's mode; cat replaces only its bytes.
    cat "$work/signed" >"$file"
    rm -f "$work/signed"
    count=$((count + 1))
done <"$work/files"
[ "$count" -gt 0 ] || fail "$dir holds no .exe or .dll to sign"
say "signed $count files under $dir with $what${timestamp:+, timestamped by $timestamp}"
