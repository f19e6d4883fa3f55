#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh builds: its name and control fields, its
# exact file list with owners and modes, lintian's verdict, the extracted program, and the manual
# page rendered with every groff warning turned on. Usage: check_package.sh [DEB]
set -euo pipefail
cd "$(dirname "$0")/../.."

version=$(sed -n 's/^project(gatewright VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
deb=${1:-build-pkg/gatewright_${version}_amd64.deb}
failures=0
checks=0
check() {  # check NAME COMMAND...: runs the command and records the outcome under NAME
  local name=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAIL: $name" >&2
    failures=$((failures + 1))
  fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

[[ -f $deb ]] || { echo "no package at $deb (run scripts/package.sh)" >&2; exit 1; }

# --- control fields
field() { dpkg-deb -f "$deb" "$1"; }
fields_match() {
  local ok=0
  local -A want=([Package]=gatewright [Version]="$version" [Architecture]=amd64 [Section]=admin
    [Priority]=optional)
  for key in "${!want[@]}"; do
    if [[ $(field "$key") != "${want[$key]}" ]]; then
      echo "  $key: '$(field "$key")', want '${want[$key]}'" >&2
      ok=1
    fi
  done
  [[ -n $(field Maintainer) && -n $(field Description) ]] || { echo "  empty Maintainer or Description" >&2; ok=1; }
  return $ok
}
check "control fields" fields_match

depends_complete() {
  # Each dependency is "name" or "name (version)"; compare by name.
  local names ok=0
  names=" $(field Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//' | tr '\n' ' ') "
  # The programs run by name, and libraries that only dpkg-shlibdeps can have added.
  for pkg in git openssh-server openssh-client p7zip-full passwd procps systemd libc6 libstdc++6 \
    libfyaml0 libssl3; do
    [[ $names == *" $pkg "* ]] || { echo "  Depends lacks $pkg: $(field Depends)" >&2; ok=1; }
  done
  return $ok
}
check "dependencies" depends_complete

no_maintainer_scripts() {
  # Installing must not enable or start the collector: the package has no scripts that could.
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort >"$tmp/control-files"
  printf '%s\n' control md5sums | diff -u - "$tmp/control-files" >&2
}
check "no maintainer scripts" no_maintainer_scripts

# --- contents
file_list_exact() {
  dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort >"$tmp/contents"
  diff -u - "$tmp/contents" >&2 <<'LIST'
-rw-r--r-- root/root ./lib/systemd/system/gatewright-audit.service
-rw-r--r-- root/root ./usr/share/doc/gatewright/README.md
-rw-r--r-- root/root ./usr/share/doc/gatewright/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/gatewright/copyright
-rw-r--r-- root/root ./usr/share/man/man8/gatewright.8.gz
-rwxr-xr-x root/root ./usr/sbin/gatewright
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/sbin/
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/gatewright/
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man8/
LIST
}
check "file list, owners and modes" file_list_exact

root=$tmp/root
dpkg-deb -x "$deb" "$root"

unit_is_the_packaging_file() {
  cmp packaging/gatewright-audit.service "$root/lib/systemd/system/gatewright-audit.service" &&
    grep -qx 'ExecStart=/usr/sbin/gatewright -config /etc/gatewright/config.yaml audit-tail' \
      "$root/lib/systemd/system/gatewright-audit.service"
}
check "collector unit runs /usr/sbin/gatewright" unit_is_the_packaging_file

extracted_program_runs() {
  "$root/usr/sbin/gatewright" -h >"$tmp/usage" </dev/null &&
    grep -q -- '-config' "$tmp/usage" && grep -q '/etc/gatewright/config.yaml' "$tmp/usage"
}
check "extracted gatewright -h" extracted_program_runs

# --- lintian: no errors and no warnings (every tag kept is listed, with its reason, in the note
# of the packaging change; none is kept today)
lintian_clean() {
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' >&2
  return "${PIPESTATUS[0]}"
}
check "lintian" lintian_clean

# --- manual page
man_page=$root/usr/share/man/man8/gatewright.8.gz
groff_silent() {
  zcat "$man_page" | groff -k -ww -man -Tutf8 -z 2>"$tmp/groff.err"
  cat "$tmp/groff.err" >&2
  [[ ! -s $tmp/groff.err ]]
}
check "groff -ww finds nothing to warn about" groff_silent

man_renders() {
  local ok=0
  MANWIDTH=80 man --warnings=w -l "$man_page" >"$tmp/man.txt" 2>"$tmp/man.err" </dev/null || ok=1
  cat "$tmp/man.err" >&2
  [[ ! -s $tmp/man.err ]] || ok=1
  for word in SYNOPSIS OPTIONS CONFIGURATION FILES 'EXIT STATUS' ENVIRONMENT EXAMPLES SECURITY \
    install audit-tail -config jump_host jump_port state_dir export_dir scratch_dir audit_log \
    "gatewright $version"; do
    grep -q -- "$word" "$tmp/man.txt" || { echo "  manual page lacks '$word'" >&2; ok=1; }
  done
  return $ok
}
check "man -l renders the page" man_renders

echo "package checks: $((checks - failures)) passed, $failures failed"
((failures == 0))
