#!/usr/bin/env bash
# Writes the certificates of the HTTPS tests into the folder given (EC P-256 keys,
# valid for a century). Trusted root: ca.pem. Server certificates name 127.0.0.1 and
# localhost unless said otherwise.
#   server.pem/.key        issued by ca
#   untrusted.pem          the same key, issued by other-ca (which no test trusts)
#   wronghost.pem          the same key, issued by ca for elsewhere.invalid only
#   chain.pem, chain.key   leaf issued by int3 <- int2 <- int1 <- ca, the three
#                          intermediates following the leaf
#   client.pem/.key        client identity issued by ca; also as client-enc.key
#                          (encrypted PEM), client.p12, client.der and client-key.der
#                          (encrypted PKCS #8), all under the password key-secret
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
password=key-secret

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

ext() {  # name, extension lines
  local name=$1
  shift
  printf '%s\n' "$@" > "$name.ext"
}

# issue NAME SUBJECT KEY ISSUER ISSUER_KEY EXT_LINES...
issue() {
  local name=$1 subject=$2 keyfile=$3 issuer=$4 issuer_key=$5
  shift 5
  ext "$name" "$@"
  openssl req -new -key "$keyfile" -subj "$subject" -out "$name.csr"
  openssl x509 -req -in "$name.csr" -CA "$issuer" -CAkey "$issuer_key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 36500 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}

root() {  # name, subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "$2" -days 36500 -out "$1.pem" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
}

ca_ext=("basicConstraints=critical,CA:true" "keyUsage=critical,keyCertSign,cRLSign")
server_ext=("basicConstraints=CA:false" "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost")

root ca "/CN=Repository Test Root"
root other-ca "/CN=Repository Test Stranger"

key server.key
issue server "/CN=127.0.0.1" server.key ca.pem ca.key "${server_ext[@]}"
issue untrusted "/CN=127.0.0.1" server.key other-ca.pem other-ca.key "${server_ext[@]}"
issue wronghost "/CN=elsewhere.invalid" server.key ca.pem ca.key \
  "basicConstraints=CA:false" "extendedKeyUsage=serverAuth" "subjectAltName=DNS:elsewhere.invalid"

issuer=ca
for i in 1 2 3; do
  key "int$i.key"
  issue "int$i" "/CN=Repository Test Intermediate $i" "int$i.key" "$issuer.pem" "$issuer.key" "${ca_ext[@]}"
  issuer=int$i
done
key chain.key
issue chain-leaf "/CN=127.0.0.1" chain.key int3.pem int3.key "${server_ext[@]}"
cat chain-leaf.pem int3.pem int2.pem int1.pem > chain.pem

key client.key
issue client "/CN=repository client" client.key ca.pem ca.key \
  "basicConstraints=CA:false" "extendedKeyUsage=clientAuth"
openssl pkcs8 -topk8 -in client.key -passout "pass:$password" -out client-enc.key
openssl pkcs12 -export -in client.pem -inkey client.key -passout "pass:$password" -out client.p12
openssl x509 -in client.pem -outform DER -out client.der
openssl pkcs8 -topk8 -in client.key -outform DER -passout "pass:$password" -out client-key.der
