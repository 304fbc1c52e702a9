#!/usr/bin/env bash
# Creates a throw-away certificate authority and a server certificate for 127.0.0.1 and localhost
# in <dir>, for test servers only:
#   ca.pem ca.key            the authority (point SSL_CERT_FILE at ca.pem to trust it)
#   server.pem server.key    the server's certificate (subjectAltName IP:127.0.0.1, DNS:localhost and the look-alikes DNS:github.localhost and DNS:bitbucket.localhost)
# Idempotent: files that are already there and still match are kept.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 <dir>" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
cd "$dir"

if [[ -s ca.pem && -s ca.key && -s server.pem && -s server.key ]] &&
  openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1 &&
  openssl x509 -in server.pem -noout -checkend 3600 >/dev/null 2>&1; then
  exit 0
fi

umask 077
tmp=$(mktemp -d "./.certs.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

openssl ecparam -name prime256v1 -genkey -noout -out "$tmp/ca.key" 2>/dev/null
openssl req -x509 -new -key "$tmp/ca.key" -sha256 -days 30 -subj "/CN=zil test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$tmp/ca.pem" 2>/dev/null

openssl ecparam -name prime256v1 -genkey -noout -out "$tmp/server.key" 2>/dev/null
openssl req -new -key "$tmp/server.key" -subj "/CN=localhost" -out "$tmp/server.csr" 2>/dev/null
cat >"$tmp/server.ext" <<'EOF'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:github.localhost,DNS:bitbucket.localhost
EOF
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
  -sha256 -days 30 -extfile "$tmp/server.ext" -out "$tmp/server.pem" 2>/dev/null

chmod 644 "$tmp/ca.pem" "$tmp/server.pem"
mv -f "$tmp/ca.key" "$tmp/ca.pem" "$tmp/server.key" "$tmp/server.pem" .
