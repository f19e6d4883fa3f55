#!/usr/bin/env bash
# Installs the dependencies, builds the gatewright program alone (no tests, no benchmarks) in
# build-try/ and starts it against a throwaway configuration under /tmp/gatewright-demo (state,
# exports and audit log there; accounts it creates are real).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-try BUILD_TARGET=gatewright bash scripts/build.sh \
  -DGW_BUILD_TESTS=OFF -DGW_BUILD_BENCH=OFF
demo=/tmp/gatewright-demo
mkdir -p "$demo"
if [[ ! -f $demo/config.yaml ]]; then
  cat >"$demo/config.yaml" <<YAML
jump_host: $(hostname -f 2>/dev/null || hostname)
jump_port: 22
state_dir: $demo/state
export_dir: $demo/exports
scratch_dir: $demo/scratch
audit_log: $demo/audit/audit.jsonl
YAML
fi
if [[ -t 0 && -t 1 ]]; then
  exec ./build-try/gatewright -config "$demo/config.yaml"
else
  # No terminal to draw on: show what the program takes instead.
  exec ./build-try/gatewright -h
fi
