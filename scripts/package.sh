#!/usr/bin/env bash
# Installs the dependencies and builds the Debian package gatewright_<version>_amd64.deb in
# build-pkg/ (or $BUILD_DIR): an optimised build of the program alone (no tests, no benchmarks)
# with Debian's compiler and hardening flags.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The package's binary is stripped, so its debug information would only cost build time.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags=${cxxflags//-g /}
BUILD_DIR=${BUILD_DIR:-build-pkg} BUILD_TYPE=Release BUILD_TARGET=package bash scripts/build.sh \
  -DGW_BUILD_TESTS=OFF -DGW_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
