#!/usr/bin/env bash
# The krolib package's tests and its sample, from the unpacked SDK, under
# Wine with Node.js for Windows of each width named, against kro-sim of the
# SDK in the rig. CACHE holds Node.js and koffi (bindings/js/test/fetch-deps.sh).
# Usage: js_binding.sh SDK CACHE RIG ARCH...
set -euo pipefail
sdk=$1 cache=$2 rig=$3; shift 3
here=$(cd "$(dirname "$0")" && pwd)
bash "$sdk/bindings/js/test/fetch-deps.sh" "$cache"
KRO_SDK_DIR=$sdk KRO_NPM_CACHE=$cache bash "$rig" "$here/run_js.sh" "$@"
