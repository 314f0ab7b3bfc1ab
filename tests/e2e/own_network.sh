# shellcheck shell=bash
# Sourced first by an end-to-end script. The release site's address is built into the
# launcher (127.0.0.1:47443), so another end-to-end run on this machine would answer our
# launcher, or our nginx theirs: where the system allows it, the script runs again in a
# network of its own (with its own loopback). scripts/wine-tests sources it too, so that
# the wineserver, which makes the sockets of every Wine program, is in that network.
if [ -z "${E2E_OWN_NETWORK:-}" ] && unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  E2E_OWN_NETWORK=1 exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
