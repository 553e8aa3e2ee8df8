#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks it
# with check_deb.sh, for the architecture of this machine.
# Usage: check_package.sh <build dir> <source dir> <cpack> <static|dynamic>
#                         <version>
set -euo pipefail
build_dir=$1
source_dir=$2
cpack=$3
linkage=$4
version=$5
[[ $linkage == static || $linkage == dynamic ]] ||
  { echo "linkage must be static or dynamic, not '$linkage'"; exit 2; }
source "$(dirname "$0")/needs.sh"
# CPack's DEB generator runs file and dpkg-shlibdeps; check_deb.sh runs
# dpkg-deb, readelf (from the compiler's binutils), man and lintian.
needs dpkg dpkg-deb dpkg-shlibdeps file readelf man lintian
make_scratch

# -B keeps cpack's staging files and the package out of the build tree.
if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  exit 1
fi
packages=("$scratch"/out/*.deb)
if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
  echo "expected one .deb, got: ${packages[*]}"
  exit 1
fi
bash "$(dirname "$0")/check_deb.sh" "${packages[0]}" "$source_dir" "$linkage" \
  "$(dpkg --print-architecture)" "$version"
