#!/usr/bin/env bash
# TLS with mutual authentication across hosts of a test network:
#
#   names    198.18.0.1  omniNames (plain TCP: it holds references, not samples), and the operator's mwctl
#   hub      198.18.0.2  vantrel on giop:ssl:
#   sink     198.18.0.3  odom-sink on giop:ssl:
#   source   198.18.0.4  odom-source on giop:ssl:
#   intruder 198.18.0.5  mwctl with the wrong credentials
#
# A CA, certificates and keys are made for this run only, in the run's own directory. Checks:
# unusable TLS settings end start-up with one line naming the problem;
# peers with certificates from the CA connect and samples flow source -> hub -> sink over TLS;
# a peer with another CA's certificate, one that trusts another CA, and one without TLS are each
# refused, with one line from the refused mwctl and one line in the hub's log naming the peer.
#
# usage: multihost_tls_test.sh VANTREL MWCTL ODOM_SOURCE ODOM_SINK
# Exit status 0 passed, 1 failed, 77 skipped (not root, no network namespaces, a tool missing).
set -euo pipefail
source "$(dirname "$0")/netlab.sh"

[ $# -eq 4 ] || { echo "usage: $0 VANTREL MWCTL ODOM_SOURCE ODOM_SINK" >&2; exit 2; }
VANTREL=$1 MWCTL=$2 SOURCE=$3 SINK=$4

lab_require omniNames openssl
lab_init 80

lab_add_host names 1
lab_add_host hub 2
lab_add_host sink 3
lab_add_host source 4
lab_add_host intruder 5

lab_log "a throw-away CA, another CA, and their certificates"
PKI="$LAB_DIR/pki"
mkdir -m 700 "$PKI"
make_ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "/CN=$1" \
    -keyout "$PKI/$1.key" -out "$PKI/$1.pem" 2>>"$LAB_DIR/openssl.err"
}
# make_cert NAME CA: NAME.pem holds the certificate signed by CA, then its key.
make_cert() {
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$1" -keyout "$PKI/$1.key" -out "$PKI/$1.csr" \
    2>>"$LAB_DIR/openssl.err"
  openssl x509 -req -days 1 -in "$PKI/$1.csr" -CA "$PKI/$2.pem" -CAkey "$PKI/$2.key" -CAcreateserial \
    -out "$PKI/$1.crt" 2>>"$LAB_DIR/openssl.err"
  cat "$PKI/$1.crt" "$PKI/$1.key" >"$PKI/$1.pem"
}
make_ca robot-ca
make_ca other-ca
for name in hub sink source operator; do make_cert "$name" robot-ca; done
make_cert intruder other-ca

lab_log "unusable TLS settings end start-up with one line"
cat "$PKI/hub.crt" "$PKI/other-ca.key" >"$PKI/mismatched.pem"
openssl pkey -in "$PKI/sink.key" -aes128 -passout pass:right -out "$PKI/encrypted.key" 2>>"$LAB_DIR/openssl.err"
cat "$PKI/sink.crt" "$PKI/encrypted.key" >"$PKI/encrypted.pem"
tls_endpoint="orb.endpoint=giop:ssl:$(lab_addr 2):2810"
# case | settings | the line names
startup_cases=(
  "no files|--set $tls_endpoint|needs orb.ssl.ca_file and orb.ssl.cert_key_file"
  "a CA but no certificate|--set $tls_endpoint --set orb.ssl.ca_file=$PKI/robot-ca.pem|needs both orb.ssl.ca_file and orb.ssl.cert_key_file"
  "a missing file|--set $tls_endpoint --set orb.ssl.ca_file=$PKI/robot-ca.pem --set orb.ssl.cert_key_file=$PKI/none.pem|none.pem: cannot read it"
  "a certificate without key|--set $tls_endpoint --set orb.ssl.ca_file=$PKI/robot-ca.pem --set orb.ssl.cert_key_file=$PKI/robot-ca.pem|holds no private key"
  "another certificate's key|--set $tls_endpoint --set orb.ssl.ca_file=$PKI/robot-ca.pem --set orb.ssl.cert_key_file=$PKI/mismatched.pem|does not belong to the certificate"
  "a wrong password|--set $tls_endpoint --set orb.ssl.ca_file=$PKI/robot-ca.pem --set orb.ssl.cert_key_file=$PKI/encrypted.pem --set orb.ssl.key_password=wrong|is orb.ssl.key_password right"
)
for row in "${startup_cases[@]}"; do
  IFS='|' read -r what args says <<<"$row"
  # shellcheck disable=SC2086  # args holds words meant to be split
  if lab_run hub "$VANTREL" $args >/dev/null 2>"$LAB_DIR/startup.err"; then
    lab_fail "vantrel started with $what"
  fi
  [ "$(wc -l <"$LAB_DIR/startup.err")" -eq 1 ] && grep -qF "$says" "$LAB_DIR/startup.err" ||
    lab_fail "vantrel with $what said: $(cat "$LAB_DIR/startup.err")"
done

NAMING_HOSTPORT="$(lab_addr 1):2809"
NAMING="naming.service=corbaloc::$NAMING_HOSTPORT/NameService"
tls_sets() {  # tls_sets NAME N PORT: the manager keys of a TLS component NAME on host N
  echo --set "orb.endpoint=giop:ssl:$(lab_addr "$2"):$3" --set "orb.ssl.ca_file=$PKI/robot-ca.pem" \
    --set "orb.ssl.cert_key_file=$PKI/$1.pem" --set "$NAMING"
}
# The operator's mwctl, with a certificate from the robots' CA.
mw() { lab_run names "$MWCTL" --naming "$NAMING_HOSTPORT" --ssl-ca "$PKI/robot-ca.pem" --ssl-cert-key "$PKI/operator.pem" "$@"; }
listed() { mw --json list | grep -q "\"address\":\"$1\"[^}]*\"state\":\"$2\""; }
received_at_least() {
  local n
  n=$(grep '"live"' "$LAB_DIR/sink.log" | tail -n 1 | sed -n 's/.*"received":\([0-9]*\).*/\1/p')
  [ -n "$n" ] && [ "$n" -ge "$1" ]
}

lab_log "naming service; hub, sink and source on TLS endpoints"
lab_start NAMES_PID names omninames omniNames -start 2809 -always -datadir "$LAB_DIR" \
  -ORBendPoint "giop:tcp:$NAMING_HOSTPORT"
lab_wait 10 "omniNames to answer" mw list
# shellcheck disable=SC2046  # tls_sets prints words meant to be split
lab_start HUB_PID hub hub "$VANTREL" $(tls_sets hub 2 2810) --set manager.activate_on_start=true \
  --set Vantrel0.conf.default.BranchNum=1
# shellcheck disable=SC2046
lab_start SINK_PID sink sink "$SINK" --json --live $(tls_sets sink 3 2812)
# shellcheck disable=SC2046
lab_start SOURCE_PID source source "$SOURCE" --rate 100 $(tls_sets source 4 2811)
lab_wait 15 "hub/Vantrel0 to be bound and active" listed hub/Vantrel0 ACTIVE
lab_wait 15 "sink/OdomSink0 to be bound and active" listed sink/OdomSink0 ACTIVE
lab_wait 15 "source/OdomSource0 to be bound" listed source/OdomSource0 INACTIVE

lab_log "peers with the CA's certificates: wiring, and samples over TLS"
mw connect source/OdomSource0.OdometryOut hub/Vantrel0.OdometryIn || lab_fail "connect source -> hub over TLS"
mw connect hub/Vantrel0.OdometryOut0 sink/OdomSink0.OdometryIn || lab_fail "connect hub -> sink over TLS"
mw activate source/OdomSource0 || lab_fail "activate the source over TLS"
lab_wait 15 "samples on the sink over TLS" received_at_least 100

lab_log "peers without the CA's certificate are refused"
hub_tls="corbaloc:ssliop:$(lab_addr 2):2810/Vantrel0"
hub_plain="corbaloc::$(lab_addr 2):2810/Vantrel0"
intruder="$(lab_addr 5)"
# case | mwctl's credentials and address | what mwctl says | what the hub logs
cases=(
  "another CA's certificate|--ssl-ca $PKI/robot-ca.pem --ssl-cert-key $PKI/intruder.pem show $hub_tls|does not trust our certificate|refused a TLS connection with $intruder: its certificate is not trusted (unable to get local issuer certificate, subject /CN=intruder)"
  "trusting another CA|--ssl-ca $PKI/other-ca.pem --ssl-cert-key $PKI/intruder.pem show $hub_tls|the certificate of $(lab_addr 2) is not trusted|$intruder does not trust our certificate"
  "no TLS at all|show $hub_plain|speaks TLS: address it as corbaloc:ssliop:|refused a connection with $intruder that does not speak TLS"
)
# The sink's encrypted key, with its password, is as good as a plain one.
lab_run names "$MWCTL" --ssl-ca "$PKI/robot-ca.pem" --ssl-cert-key "$PKI/encrypted.pem" --ssl-key-password right \
  show "$hub_tls" >/dev/null || lab_fail "mwctl with an encrypted key and its password was refused"
for row in "${cases[@]}"; do
  IFS='|' read -r what args says logs <<<"$row"
  lab_log "intruder, $what"
  # shellcheck disable=SC2086  # args holds words meant to be split
  if lab_run intruder "$MWCTL" --timeout-ms 2000 $args >"$LAB_DIR/intruder.out" 2>"$LAB_DIR/intruder.err"; then
    lab_fail "intruder with $what was let in: $(cat "$LAB_DIR/intruder.out")"
  fi
  [ "$(wc -l <"$LAB_DIR/intruder.err")" -eq 1 ] ||
    lab_fail "intruder with $what: not one line: $(cat "$LAB_DIR/intruder.err")"
  # TLS 1.3 tells a client of the server's verdict after the handshake, and a reset may beat
  # that alert; then mwctl can only say that the peer may not trust it.
  grep -q -e "$says" -e "does it trust our certificate's CA" "$LAB_DIR/intruder.err" ||
    lab_fail "intruder with $what: mwctl said: $(cat "$LAB_DIR/intruder.err")"
  lab_log "  mwctl: $(cat "$LAB_DIR/intruder.err")"
  lab_wait 5 "the hub to log the refusal of the intruder with $what" grep -qF "$logs" "$LAB_DIR/hub.err"
  [ "$(grep -cF "$logs" "$LAB_DIR/hub.err")" -eq 1 ] ||
    lab_fail "the hub logged the refusal of the intruder with $what more than once"
  lab_log "  hub: $(grep -F "$logs" "$LAB_DIR/hub.err")"
done
lab_log "intruder, TLS without a certificate"
lab_run intruder openssl s_client -connect "$(lab_addr 2):2810" -CAfile "$PKI/robot-ca.pem" </dev/null \
  >"$LAB_DIR/intruder.out" 2>&1 || true
nocert="refused a TLS connection with $intruder: it presented no certificate"
lab_wait 5 "the hub to log the refusal of a client without a certificate" grep -qF "$nocert" "$LAB_DIR/hub.err"
lab_log "  hub: $(grep -F "$nocert" "$LAB_DIR/hub.err")"
received_before=$(grep '"live"' "$LAB_DIR/sink.log" | tail -n 1 | sed -n 's/.*"received":\([0-9]*\).*/\1/p')
lab_wait 10 "samples to go on flowing after the refusals" received_at_least $((received_before + 50))

lab_log "clean shutdown"
for pid in "$SOURCE_PID" "$SINK_PID" "$HUB_PID"; do
  kill -TERM "$pid"
  lab_reap "$pid" 10 || lab_fail "process $pid did not shut down cleanly"
done
echo "PASSED: TLS between peers of one CA; another CA's, a foreign-trusting and a plain peer refused"
