#!/usr/bin/env bash
# Installs the dependencies, builds gatewright with its tests and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TYPE=Debug bash scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600 -j"$(nproc)" </dev/null
