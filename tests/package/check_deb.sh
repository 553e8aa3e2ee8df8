#!/usr/bin/env bash
# Checks a Debian package of the tool: its fields (the version must be the
# project's, and the Depends must match how the tool is linked: nothing for
# a static tool, the C library alone for a dynamic one); that it holds the
# tool, its compressed manual page, the CMake package, Debian's copyright
# and changelog and, for a static tool, the lintian override, and nothing
# else; that lintian finds no error and no warning in it; and, unpacked
# into a scratch root as dpkg would install it, that the tool converts the
# bundled sample picture and the page renders. A package for another
# processor has its tool run through the emulator given.
# Usage: check_deb.sh <package.deb> <source dir> <static|dynamic>
#                     <Debian architecture> <version> [emulator]
set -euo pipefail
deb=$(realpath "$1")
source_dir=$2
linkage=$3
architecture=$4
version=$5
emulator=("${@:6}")
[[ $linkage == static || $linkage == dynamic ]] ||
  { echo "linkage must be static or dynamic, not '$linkage'"; exit 2; }
source "$(dirname "$0")/needs.sh"
needs dpkg dpkg-deb readelf man lintian
make_scratch
fail=0

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == bravik ]] || { echo "Package: $(field Package)"; fail=1; }
[[ $(field Section) == graphics ]] || { echo "Section: $(field Section)"; fail=1; }
[[ $(field Version) == "$version" ]] || { echo "Version: $(field Version), not $version"; fail=1; }
[[ $(field Architecture) == "$architecture" ]] ||
  { echo "Architecture: $(field Architecture), not $architecture"; fail=1; }
[[ -n $(field Maintainer) ]] || { echo "no Maintainer"; fail=1; }
[[ -n $(field Description) ]] || { echo "no Description"; fail=1; }
depends=$(field Depends)
if [[ $linkage == static ]]; then
  [[ -z $depends ]] || { echo "a static tool depends on nothing, not: $depends"; fail=1; }
else
  # The tool needs the C library and nothing else.
  [[ $depends =~ ^libc6(\ \(>=\ [0-9.]+\))?$ ]] || { echo "Depends: $depends"; fail=1; }
fi

# Exactly these files: anything else would be a stray install rule.
files=(
  ./usr/bin/bravik
  ./usr/lib/cmake/bravik/bravik-convert.cmake
  ./usr/lib/cmake/bravik/bravikConfig.cmake
  ./usr/lib/cmake/bravik/bravikConfigVersion.cmake
  ./usr/lib/cmake/bravik/bravikTargets.cmake
  ./usr/share/doc/bravik/changelog.gz
  ./usr/share/doc/bravik/copyright
  ./usr/share/man/man1/bravik.1.gz
)
[[ $linkage == dynamic ]] || files+=(./usr/share/lintian/overrides/bravik)
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$scratch/files"
# The imported target's file for the build type (release, debug, ...).
files+=("$(grep -m 1 -x '\./usr/lib/cmake/bravik/bravikTargets-[a-z]*\.cmake' \
  "$scratch/files" || echo ./usr/lib/cmake/bravik/bravikTargets-CONFIG.cmake)")
printf '%s\n' "${files[@]}" | sort >"$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/files"; then
  echo "the package holds other files than expected"
  fail=1
fi
# Everything belongs to root, and is readable by all: the folders are shared
# with the rest of the system (a package built under a strict umask would
# make /usr/share/man private). Only the tool is executable.
dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '{ print $1, $2, $6 }' |
  grep -v ' \./$' | sort -k3 >"$scratch/modes"
for file in "${files[@]}"; do
  folder=${file%/*}
  while [[ $folder != . ]]; do
    echo "drwxr-xr-x root/root $folder/"
    folder=${folder%/*}
  done
  if [[ $file == ./usr/bin/* ]]; then
    echo "-rwxr-xr-x root/root $file"
  else
    echo "-rw-r--r-- root/root $file"
  fi
done | sort -u -k3 >"$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/modes"; then
  echo "the package's modes or owners are not the expected ones"
  fail=1
fi

# Debian's own checker: no error, no warning (a static tool's one
# complaint is overridden inside the package, with the reason). lintian
# warns on stderr when run as root; that is not about the package.
if ! lintian --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>&1; then
  echo "lintian finds fault with the package:"
  cat "$scratch/lintian.out"
  fail=1
fi

root=$scratch/root
dpkg -x "$deb" "$root"
tool=$root/usr/bin/bravik
[[ -x $tool ]] || { echo "$tool is not executable"; exit 1; }
# What the binary itself loads: a static one names no program interpreter and
# no shared library; a dynamic one the C library alone.
needed=$(readelf -dW "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
interpreter=$(readelf -lW "$tool" | grep -c 'program interpreter' || true)
if [[ $linkage == static ]]; then
  [[ -z $needed && $interpreter == 0 ]] ||
    { echo "the packaged tool is not static: needs '$needed', $interpreter interpreter"; fail=1; }
else
  [[ $needed == "libc.so.6 " && $interpreter == 1 ]] ||
    { echo "the packaged tool needs '$needed', not the C library alone"; fail=1; }
fi

cp "$source_dir/examples/sample.bmp" "$scratch/sample.bmp"
cd "$scratch"
status=0
"${emulator[@]}" "$tool" sample.bmp sample.raw >stdout 2>stderr || status=$?
# Byte for byte: the success line has no line feed after it.
printf 'Input file: sample.bmp\nOutput file: sample.raw\nImage converted successfully' >expected
if ! cmp -s expected stdout; then
  echo "installed bravik printed:"
  cat stdout
  fail=1
fi
[[ ! -s stderr ]] || { echo "installed bravik wrote to stderr:"; cat stderr; fail=1; }
((status == 0)) || { echo "installed bravik exited with $status"; fail=1; }
size=$(stat -c %s sample.raw)
((size == 150 * 100 * 2)) || { echo "sample.raw has $size bytes"; fail=1; }

if ! MANWIDTH=80 man -l "$root/usr/share/man/man1/bravik.1.gz" >page.txt 2>man.err ||
  [[ -s man.err ]] || ! grep -q '^SYNOPSIS' page.txt; then
  echo "the installed manual page does not render cleanly:"
  cat man.err
  fail=1
fi
grep -q "^bravik $version " page.txt ||
  { echo "the manual page's footer does not name bravik $version"; fail=1; }

# The licence with its year, and the changelog newest first, its top entry
# this version.
doc=$root/usr/share/doc/bravik
grep -q '^Copyright: 2026 The bravik developers$' "$doc/copyright" ||
  { echo "the copyright file has no line 'Copyright: 2026 The bravik developers'"; fail=1; }
[[ $(gzip -dc "$doc/changelog.gz" | head -n 1) == "bravik ($version) "* ]] ||
  { echo "the changelog does not start with $version"; fail=1; }

exit "$fail"
