#!/usr/bin/env bash
# Gift -> OBS's program scene changed, as a subscriber of OBS's events sees it,
# over 50 gifts, with the real OBS Studio on a virtual display:
#   bench/obs.sh [PROGRAM] [--gifts N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="$here/../build/native/koravel-key-webhook"
[[ $# -gt 0 && "$1" != --* ]] && program="$1" && shift
export KORAVEL_PROGRAM="$(realpath "$program")"
cd "$here/.."
exec unshare --net -- bash -c 'ip link set lo up && exec /usr/bin/python3 -m bench.obs_latency "$@"' bash "$@"
