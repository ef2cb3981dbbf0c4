#!/usr/bin/env bash
# Makes TLS and signing material with the openssl command.
#   make-certs.sh dev     DIR   a development CA and a server certificate for 127.0.0.1 and localhost
#   make-certs.sh test    DIR   the test kit: the above, plus a second CA with its own server
#                               certificate, an expired certificate, one for the wrong host and a
#                               self-signed one
#   make-certs.sh service DIR   a development Ed25519 key of the service account: service.key
#                               (PEM, for the stand-in server) and service.pub (its public key as
#                               64 lower-case hex digits, built into the client)
# Existing files are kept, so a build directory keeps one CA and one service key for its whole life.
set -euo pipefail
kind=${1:?usage: make-certs.sh dev|test|service DIR}
dir=${2:?usage: make-certs.sh dev|test|service DIR}
mkdir -p "$dir"
cd "$dir"
umask 077

if [ "$kind" = service ]; then
    [ -f service.key ] || openssl genpkey -algorithm ed25519 -out service.key 2>/dev/null
    # The raw public key is the last 32 bytes of its DER form.
    openssl pkey -in service.key -pubout -outform DER 2>/dev/null | tail -c 32 | od -An -v -tx1 | tr -d ' \n' > service.pub
    [ "$(wc -c < service.pub)" -eq 64 ] || { echo "make-certs.sh: no public key in service.key" >&2; exit 1; }
    chmod 644 service.pub
    exit 0
fi

ca() {  # ca NAME SUBJECT
    [ -f "$1.pem" ] && return 0
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$1.key" -out "$1.pem" 2>/dev/null
}

leaf() {  # leaf NAME CA SAN DAYS
    [ -f "$1.pem" ] && return 0
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=zelvo test server" \
        -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
    openssl x509 -req -sha256 -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
        -days "$4" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

ca ca "Zelvo Development CA"
leaf server ca "IP:127.0.0.1,DNS:localhost" 3650

if [ "$kind" = test ]; then
    ca other-ca "Zelvo Other CA"
    leaf other-server other-ca "IP:127.0.0.1,DNS:localhost" 3650
    leaf expired ca "IP:127.0.0.1,DNS:localhost" -1
    leaf wronghost ca "DNS:wrong.example.invalid" 3650
    if [ ! -f selfsigned.pem ]; then
        openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=127.0.0.1" \
            -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
            -keyout selfsigned.key -out selfsigned.pem 2>/dev/null
    fi
fi
chmod 644 ./*.pem
