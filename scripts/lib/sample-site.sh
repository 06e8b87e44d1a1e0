# shellcheck shell=bash
# The bundled sample site started for a script, waited for and stopped: sourced by scripts/run,
# scripts/screenshot and scripts/windows-test.
#
# sample_site_start COMMAND [ARGS...] starts COMMAND (qorvex-sample-site, or the .exe through
# scripts/wine-run) in the background, waits until it prints where it listens and sets
# sample_site_url (http://127.0.0.1:PORT/) and sample_site_pid; the script ends with a message
# when the site stops or stays silent for 30 seconds. sample_site_stop ends it (call it from the
# script's EXIT trap); sample_site_args prints the options that point qorvex and qorvex-cli at it.

sample_site_pid=""
sample_site_url=""
# What the site printed; the script may read it (a stop message, say).
sample_site_log=""

sample_site_start() {
  sample_site_stop
  sample_site_log=$(mktemp)
  "$@" >"$sample_site_log" 2>&1 &
  sample_site_pid=$!
  for _ in $(seq 300); do
    # The first line ends in the site's address, in either language the site speaks; Wine's
    # console ends its lines in CR LF.
    sample_site_url=$(sed -n '1s/.* \(https\{0,1\}:\/\/[^ ]*\/\)\r*$/\1/p' \
      "$sample_site_log" | head -n 1)
    [ -n "$sample_site_url" ] && return 0
    kill -0 "$sample_site_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the sample site did not start: $(cat "$sample_site_log")" >&2
  exit 1
}

sample_site_stop() {
  if [ -n "$sample_site_pid" ]; then
    kill "$sample_site_pid" 2>/dev/null || true
    wait "$sample_site_pid" 2>/dev/null || true
  fi
  sample_site_pid=""
  if [ -n "$sample_site_log" ]; then
    rm -f "$sample_site_log"
  fi
  sample_site_log=""
}

sample_site_args() {
  local hostport=${sample_site_url#*://}
  echo "--search-url ${sample_site_url}scom?kw= --company-base $sample_site_url --link-marker $hostport"
}
