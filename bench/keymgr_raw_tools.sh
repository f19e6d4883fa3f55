#!/usr/bin/env bash
# The work of issuing user archives done by the bare tools, as a yardstick for gatewright's own
# overhead: per user a scratch directory, ssh-keygen and its fingerprint, the configuration and
# instructions written from memory, 7z with the password on standard input, shred and removal.
# OUT_DIR starts empty, so no earlier archive needs removing. With HOMES_DIR, as an export run does,
# each user's key also goes into HOMES_DIR/USER/.ssh/authorized_keys and one audit line is appended
# to HOMES_DIR/audit.jsonl.
# Usage: keymgr_raw_tools.sh COUNT SCRATCH_DIR OUT_DIR PASSWORD CONFIG_FILE INSTRUCTIONS_FILE
#        [HOMES_DIR]
set -euo pipefail
count=$1 scratch=$2 out=$3 password=$4 homes=${7:-}
config=$(<"$5")
instructions=$(<"$6")
mkdir -p -m 0750 "$out"
umask 077
for ((i = 0; i < count; i++)); do
  user="user$i"
  dir="$scratch/$user"
  key="$dir/${user}_jump_key"
  mkdir -p -m 0700 "$dir"
  ssh-keygen -t ed25519 -N "" -C "$user@jump" -f "$key" >/dev/null
  ssh-keygen -lf "$key.pub" >/dev/null
  printf '%s\n' "$config" >"$dir/config"
  printf '%s\n' "$instructions" >"$dir/INSTRUCTIONS.txt"
  7z a -p -mhe=on -mx=9 "$out/${user}_gatewright.7z" "$key" "$key.pub" "$dir/config" \
    "$dir/INSTRUCTIONS.txt" <<<"$password" >/dev/null
  if [[ -n $homes ]]; then
    pub=$(<"$key.pub")
    mkdir -p -m 0700 "$homes/$user/.ssh"
    printf '# gatewright managed key\nrestrict,port-forwarding,permitopen="10.0.0.5:5432" %s\n' \
      "$pub" >"$homes/$user/.ssh/authorized_keys"
    printf '{"user":"%s","action":"admin","detail":"key issued/rotated"}\n' "$user" \
      >>"$homes/audit.jsonl"
  fi
  for f in "$key" "$key.pub" "$dir/config" "$dir/INSTRUCTIONS.txt"; do shred -u -n 1 "$f"; done
  rmdir "$dir"
done
