#!/usr/bin/env bash
# Makes the certificates of the TLS tests in DIR, fresh each time and never kept in the tree:
#   ca.pem                    a certificate authority of the test's own
#   server.pem, server-key.pem  a server certificate that it signed, for 127.0.0.1 (subjectAltName)
#   other-ca.pem              another authority, which signed nothing that the server shows
#
#   make-tls.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
cd "$dir"
command -v openssl >/dev/null || { echo "$0: openssl is not installed" >&2; exit 1; }

authority() {  # authority NAME: NAME.pem and NAME-key.pem, a self-signed CA
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=EIClient test $1" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$1-key.pem" -out "$1.pem" 2>/dev/null
}

authority ca
authority other-ca
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout server-key.pem -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
