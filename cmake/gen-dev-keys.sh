#!/bin/sh
# Development trust material for a build tree: a CA, the service certificates it signs,
# a second CA that nobody trusts (for refusal tests) and the update-signing key pair.
# Never committed; regenerated when the folder is missing.
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
[ -f .complete ] && exit 0

ossl() { openssl "$@" 2>/dev/null; }

make_ca() { # name subject
    ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.crt" -days 3650 -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

make_leaf() { # ca name san
    ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$2.key" -out "$2.csr" -subj "/CN=$2"
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$3" > "$2.ext"
    ossl x509 -req -in "$2.csr" -CA "$1.crt" -CAkey "$1.key" -CAcreateserial \
        -out "$2.crt" -days 825 -extfile "$2.ext"
    rm -f "$2.csr" "$2.ext"
}

make_ca ca "/CN=Quarrow Development CA"
make_leaf ca console "DNS:console.quarrow.test"
make_leaf ca identity "DNS:identity.quarrow.test"
make_leaf ca store "IP:127.0.0.1,DNS:localhost"

make_ca rogue-ca "/CN=Untrusted CA"
make_leaf rogue-ca rogue-console "DNS:console.quarrow.test"

ossl genpkey -algorithm ed25519 -out update-key.pem
ossl pkey -in update-key.pem -pubout -outform DER -out update-key.pub.der
# The raw key is the last 32 bytes of the SubjectPublicKeyInfo.
tail -c 32 update-key.pub.der | openssl base64 -A > update-key.pub.b64
chmod 600 ./*.key update-key.pem
touch .complete
