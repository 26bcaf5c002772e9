#!/usr/bin/env bash
# Makes a throw-away code-signing identity for tests and the demonstration: a certificate
# authority (DIR/ca.pem, which `osslsigncode verify -CAfile` trusts) and a code-signing
# certificate it issued, as PEM (DIR/signer.pem, DIR/signer.key) and as a PKCS#12 bundle
# (DIR/signer.p12, its password in DIR/signer.pass). Windows trusts none of it.
#
#   scripts/lib/test_code_signing.sh DIR
set -euo pipefail
dir=${1:?usage: test_code_signing.sh DIR}
mkdir -p "$dir"
cd "$dir"
umask 077
subject_ca="/CN=Launcher Test Code Signing CA"
subject="/CN=Launcher Test Publisher"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
    -subj "$subject_ca" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2> /dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "$subject" 2> /dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" > signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
    -extfile signer.ext -out signer.pem 2> /dev/null
head -c 18 /dev/urandom | base64 > signer.pass
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
    -passout "file:signer.pass" 2> /dev/null
rm -f signer.csr signer.ext ca.srl
