#!/usr/bin/env bash
# Installs the dependencies, builds gatewright with its tests (Debug, in build-test/), builds and
# checks the Debian package (build-pkg/), and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TYPE=Debug BUILD_DIR=build-test bash scripts/build.sh
bash scripts/package.sh
bash tests/packaging/check_package.sh </dev/null
ctest --test-dir build-test --output-on-failure --timeout 600 -j"$(nproc)" </dev/null
