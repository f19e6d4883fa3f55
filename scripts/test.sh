#!/usr/bin/env bash
# Installs the dependencies, builds gatewright with its tests (Debug, in build-test/) and runs the
# whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TYPE=Debug BUILD_DIR=build-test bash scripts/build.sh
ctest --test-dir build-test --output-on-failure --timeout 600 -j"$(nproc)" </dev/null
