# Sourced by the package checks.
# needs TOOL...: each must be on the PATH. A missing one skips the check
# (exit status 77, reported by ctest as skipped, with the reason), except
# under CI, which installs them all (.ci/install-deps): there it fails.
needs() {
  local tool path
  for tool; do
    # command -v also names a file on the PATH that cannot be run.
    path=$(command -v "$tool") && [[ -f $path && -x $path ]] && continue
    if [[ -n ${CI:-} ]]; then
      echo "FAIL: $tool is not installed, and CI must have it"
      exit 1
    fi
    echo "SKIP: $tool is not installed"
    exit 77
  done
}

# make_scratch: a new folder under TMPDIR, or under /tmp when TMPDIR is not
# writable, in $scratch, removed on exit; a skip where neither can be used.
# The tools the check runs (dpkg-deb, man) keep their own temporary files
# there too.
make_scratch() {
  scratch=$(mktemp -d 2>/dev/null || mktemp -d -p /tmp 2>/dev/null) || {
    echo "SKIP: no writable temporary folder here (neither TMPDIR nor /tmp)"
    exit 77
  }
  trap 'rm -rf "$scratch"' EXIT
  export TMPDIR=$scratch
}
