#!/bin/sh
# Signs the Windows bundle as a lab's IT would, with scripts/sign-windows.sh
# and a certificate made here: a CA of the run's own and a code-signing
# certificate that it issued, given as PEM files with a password-protected
# key and again as a PKCS#12 file. Every .exe and .dll must then pass
# `osslsigncode verify` with that CA as the one trusted; a byte changed in a
# signed program must fail it; no certificate must leave the files as they
# were, and a half-given or refused one must fail, naming what is wrong.
# A signed tovrin.exe must still run (--help, under Wine).
#
# usage: windows_signing.sh ZIP
set -eu
zip=$(realpath "$1")
out=$(dirname "$zip")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sign="$root/scripts/sign-windows.sh"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

. "$root/scripts/install-missing.sh"
install_missing windows-signing osslsigncode openssl unzip

work="$out/e2e-signing"
rm -rf "$work"
mkdir -p "$work/keys"
work=$(realpath "$work")
keys="$work/keys"

say() { echo "windows-signing: $*"; }
fail() {
    echo "windows-signing: FAIL: $*" >&2
    [ -f "$work/log" ] && { echo "--- its output" >&2; cat "$work/log" >&2; }
    exit 1
}

# The CA, and the certificate it issues for code signing.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tovrin test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$keys/ca.key" -out "$keys/ca.pem" 2>"$work/log" || fail "openssl could not make the CA"
openssl req -newkey rsa:2048 -subj "/CN=tovrin test lab" -passout pass:lab-secret \
    -keyout "$keys/lab.key" -out "$keys/lab.csr" 2>"$work/log" || fail "openssl could not make the key"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$keys/lab.ext"
openssl x509 -req -in "$keys/lab.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial -days 2 \
    -extfile "$keys/lab.ext" -out "$keys/lab.pem" 2>"$work/log" || fail "openssl could not issue the certificate"
openssl pkcs12 -export -in "$keys/lab.pem" -inkey "$keys/lab.key" -passin pass:lab-secret \
    -passout pass:pfx-secret -out "$keys/lab.pfx" 2>"$work/log" || fail "openssl could not make the PKCS#12 file"
# A CA that signed nothing here.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=another CA" \
    -keyout "$keys/other.key" -out "$keys/other.pem" 2>"$work/log" || fail "openssl could not make the other CA"

# A fresh copy of the bundle in $work/$1; sets `bundle`.
unpack() {
    mkdir -p "$work/$1"
    (cd "$work/$1" && unzip -q "$zip")
    bundle=$(ls -d "$work/$1"/tovrin-*)
}
pe_files() { find "$1" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort; }

# Both ways of giving the certificate: every program and DLL verifies.
for form in pem pkcs12; do
    unpack "$form"
    status=0
    if [ "$form" = pem ]; then
        env -u TOVRIN_SIGN_PKCS12 TOVRIN_SIGN_CERT="$keys/lab.pem" TOVRIN_SIGN_KEY="$keys/lab.key" \
            TOVRIN_SIGN_PASS=lab-secret sh "$sign" "$bundle" >"$work/log" 2>&1 || status=$?
    else
        env -u TOVRIN_SIGN_CERT -u TOVRIN_SIGN_KEY TOVRIN_SIGN_PKCS12="$keys/lab.pfx" \
            TOVRIN_SIGN_PASS=pfx-secret sh "$sign" "$bundle" >"$work/log" 2>&1 || status=$?
    fi
    [ "$status" -eq 0 ] || fail "signing with the $form form ended with status $status"
    count=0
    pe_files "$bundle" >"$work/files"
    while IFS= read -r file; do
        osslsigncode verify -CAfile "$keys/ca.pem" -in "$file" </dev/null >"$work/verify.txt" 2>&1 ||
            { cat "$work/verify.txt" >&2; fail "$file, signed ($form), does not verify"; }
        count=$((count + 1))
    done <"$work/files"
    grep -q "signed $count files" "$work/log" || fail "the signing did not report the $count files it signed"
    say "$form: all $count programs and DLLs signed and verified against the test CA"
done
[ "$count" -ge 10 ] || fail "only $count programs and DLLs in the bundle"
signed="$work/pkcs12/$(basename "$bundle")"

# Verification means something: another CA, or a byte changed, fails.
! osslsigncode verify -CAfile "$keys/other.pem" -in "$signed/tovrin.exe" >"$work/verify.txt" 2>&1 ||
    fail "tovrin.exe verifies against a CA that never signed it"
cp "$signed/tovrin.exe" "$work/tampered.exe"
printf 'X' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
! osslsigncode verify -CAfile "$keys/ca.pem" -in "$work/tampered.exe" >"$work/verify.txt" 2>&1 ||
    fail "tovrin.exe with a changed byte still verifies"
say "another CA and a changed byte both fail the verification"

# No certificate: said, and not a byte changed.
unpack plain
env -u TOVRIN_SIGN_PKCS12 -u TOVRIN_SIGN_CERT -u TOVRIN_SIGN_KEY sh "$sign" "$bundle" >"$work/log" 2>&1 ||
    fail "without a certificate the signing failed"
grep -q "not signed" "$work/log" || fail "without a certificate the signing did not say so"
unzip -q -d "$work/original" "$zip"
diff -r "$work/original" "$work/plain" >/dev/null || fail "without a certificate the files changed"
say "no certificate: not signed, and said so"

# Half-given or refused: an error naming what is wrong, nothing signed.
refused() {  # what expected-text env-assignments...
    what=$1
    expected=$2
    shift 2
    rm -rf "$work/refused"
    unpack refused
    status=0
    env -u TOVRIN_SIGN_PKCS12 -u TOVRIN_SIGN_CERT -u TOVRIN_SIGN_KEY -u TOVRIN_SIGN_PASS "$@" \
        sh "$sign" "$bundle" >"$work/log" 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "$what: the signing reported success"
    grep -qF -- "$expected" "$work/log" || fail "$what: no line names $expected"
    pe_files "$bundle" >"$work/files"
    while IFS= read -r file; do
        ! osslsigncode verify -CAfile "$keys/ca.pem" -in "$file" </dev/null >/dev/null 2>&1 ||
            fail "$what: $file was signed all the same"
    done <"$work/files"
}
refused "a certificate without its key" TOVRIN_SIGN_KEY TOVRIN_SIGN_CERT="$keys/lab.pem"
refused "a key without its certificate" TOVRIN_SIGN_CERT TOVRIN_SIGN_KEY="$keys/lab.key"
refused "a missing PKCS#12 file" "$keys/none.pfx: no such readable file" TOVRIN_SIGN_PKCS12="$keys/none.pfx"
refused "a wrong password" "not signed with $keys/lab.pfx" \
    TOVRIN_SIGN_PKCS12="$keys/lab.pfx" TOVRIN_SIGN_PASS=wrong
say "half-given or refused certificates: errors that name them, nothing signed"

# The signed program still starts.
export WINEPREFIX="$out/e2e-wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true
status=0
(cd "$work" && timeout 120 "$wine" "$signed/tovrin.exe" --help) >"$work/log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the signed tovrin.exe --help ended with status $status"
grep -q -- "--check" "$work/log" || fail "the signed tovrin.exe --help printed no options"
say "the signed tovrin.exe runs"
