#!/usr/bin/env bash
# Installs the dependencies (scripts/setup.sh) and builds gatewright into build/ (or $BUILD_DIR).
# $BUILD_TARGET limits the build to one target; arguments are passed to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
