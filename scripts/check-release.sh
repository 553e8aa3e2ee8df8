#!/usr/bin/env bash
# Makes the release files twice, from two clones of the commit in folders of
# different names (the second with a space in it), one after the other, the
# second under another umask and time zone, and fails if any file differs.
# Then checks what the first run made: every expected file and no other,
# each Linux archive and each Debian package unpacked and its tool run on
# the sample under its emulator (the Windows one under wine), where it must
# print the same lines and write the same bytes as the native tool, and each
# package as the package test checks one, and the web page through the
# browser test. Work is left in
# build/release-check/ for a look afterwards.
# Usage: scripts/check-release.sh   (after the default preset's build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=$root/build/default/bravik
[[ -x $native ]] || { echo "build the default preset first"; exit 1; }
[[ -z $(git status --porcelain) ]] ||
  echo "note: uncommitted changes are not in the release files; the commit is"
commit=$(git rev-parse HEAD)
version=$(sed -n 's/^project(bravik VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
work=$root/build/release-check
rm -rf "$work"
mkdir -p "$work"

# release <folder>: a fresh clone of the commit there, and the release made
# in it.
release() {
  local clone=$1
  git clone -q --no-checkout "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  local start=$SECONDS
  if ! (cd "$clone" && bash scripts/release.sh) >"$clone.log" 2>&1; then
    cat "$clone.log"
    return 1
  fi
  echo "release files made in $clone ($((SECONDS - start)) s)"
}
release "$work/first/bravik"
(
  umask 077
  export TZ=Pacific/Chatham
  release "$work/second clone/bravik"
)
first=$work/first/bravik/dist
second="$work/second clone/bravik/dist"
if ! cmp -s "$first/SHA256SUMS" "$second/SHA256SUMS"; then
  echo "two releases of the same commit differ:"
  diff "$first/SHA256SUMS" "$second/SHA256SUMS" || true
  exit 1
fi
echo "both releases are the same to the byte"

passed=0
failed=0
# check <label> <command words...>: runs one check, counts and reports it.
check() {
  local label=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $label"
    failed=$((failed + 1))
  fi
}

# What each Linux file must be: the platform in its name, the Debian
# architecture of its package, the processor readelf names, and how to run
# its tool here. The armhf tool runs twice, on a CPU with NEON and on one
# without, so that both of its row kernels convert the sample.
linux_platforms=(
  "linux-x86_64  amd64   X86-64"
  "linux-aarch64 arm64   AArch64 qemu-aarch64-static"
  "linux-armhf   armhf   ARM     qemu-arm-static -cpu cortex-a7"
  "linux-armhf   armhf   ARM     qemu-arm-static -cpu cortex-r5f"
  "linux-riscv64 riscv64 RISC-V  qemu-riscv64-static"
)
expected_files=("bravik-$version.tar.gz" "bravik-$version-windows-x64.zip"
  "bravik-$version.html" SHA256SUMS)
for entry in "${linux_platforms[@]}"; do
  read -r platform arch _ <<<"$entry"
  expected_files+=("bravik-$version-$platform.tar.gz" "bravik_${version}_$arch.deb")
done
printf '%s\n' "${expected_files[@]}" | sort -u >"$work/expected-files"
(cd "$first" && ls -A) | sort >"$work/files"
check "the release holds the expected files" \
  diff -u "$work/expected-files" "$work/files"
sums_match() { (cd "$1" && sha256sum --quiet -c SHA256SUMS); }
check "SHA256SUMS" sums_match "$first"

# The source is the commit's tree, every file of it.
git ls-tree -r --name-only "$commit" | sort >"$work/tree-files"
tar -tzf "$first/bravik-$version.tar.gz" | grep -v '/$' |
  sed "s|^bravik-$version/||" | sort >"$work/source-files"
check "bravik-$version.tar.gz holds the commit's tree" \
  diff -u "$work/tree-files" "$work/source-files"

# What the native tool prints and writes for the sample.
want=$work/native
mkdir -p "$want"
cp examples/sample.bmp "$want/"
(cd "$want" && "$native" sample.bmp sample.raw >stdout)

# same_run <run folder>: the lines and bytes of the native tool's run, and
# nothing on standard error.
same_run() {
  cmp -s "$want/stdout" "$1/stdout" && cmp -s "$want/sample.raw" "$1/sample.raw" &&
    [[ ! -s $1/stderr ]]
}

# same_as_native <label> <command words...>: the command (a tool, through
# its emulator) on the sample in a folder of its own.
same_as_native() {
  local label=$1
  shift
  local run
  run=$(mktemp -d "$work/run.XXXXXX")
  cp examples/sample.bmp "$run/"
  (cd "$run" && "$@" sample.bmp sample.raw >stdout 2>stderr) || true
  check "$label: the same lines and bytes as the native tool" same_run "$run"
}

# static <tool> <machine>: built for that processor, and loads nothing.
static() {
  readelf -hW "$1" | grep -q "Machine:.*$2" &&
    ! readelf -lW "$1" | grep -q 'program interpreter' &&
    ! readelf -dW "$1" | grep -q '(NEEDED)'
}

# holds <archive listing> <folder> <tool>: the folder with the tool, its
# manual page and the README, and nothing else.
holds() {
  printf '%s\n' "$2/" "$2/README.md" "$2/$3" "$2/bravik.1" | diff -u - "$1"
}

unpacked=$work/unpacked
for entry in "${linux_platforms[@]}"; do
  read -r platform arch machine emulator <<<"$entry"
  read -ra emulator <<<"$emulator"
  name=bravik-$version-$platform
  tar -tzf "$first/$name.tar.gz" | sort >"$work/$name.list"
  check "$name.tar.gz holds the tool, its page and the README" \
    holds "$work/$name.list" "$name" bravik
  mkdir -p "$unpacked/tar"
  tar -xzf "$first/$name.tar.gz" -C "$unpacked/tar"
  check "$name.tar.gz: a static $machine tool" \
    static "$unpacked/tar/$name/bravik" "$machine"
  same_as_native "$name.tar.gz ${emulator[*]}" "${emulator[@]}" "$unpacked/tar/$name/bravik"

  deb=bravik_${version}_$arch.deb
  check "$deb as the package test checks one" \
    bash tests/package/check_deb.sh "$first/$deb" "$root" static "$arch" "${emulator[@]}"
  dpkg -x "$first/$deb" "$unpacked/$arch"
  same_as_native "$deb ${emulator[*]}" "${emulator[@]}" "$unpacked/$arch/usr/bin/bravik"
done

name=bravik-$version-windows-x64
python3 -m zipfile -l "$first/$name.zip" | awk 'NR > 1 { print $1 }' | sort >"$work/$name.list"
printf '%s\n' "$name/README.md" "$name/bravik.1" "$name/bravik.exe" >"$work/$name.expected"
check "$name.zip holds the tool, its page and the README" \
  diff -u "$work/$name.expected" "$work/$name.list"
python3 -m zipfile -e "$first/$name.zip" "$unpacked/zip"
export WINEDEBUG=-all WINEPREFIX=$work/wine
# Wine reports on standard error while it makes a new prefix.
wine wineboot --init >/dev/null 2>&1
same_as_native "$name.zip under wine" wine "$unpacked/zip/$name/bravik.exe"

# The page, opened from disk in Chromium: the browser test, on this file.
check "bravik-$version.html in Chromium: the same lines and bytes as the native tool" \
  node tests/web/page_test.mjs "$first/bravik-$version.html" "$native" \
  examples/sample.bmp

echo "release: $passed passed, $failed failed"
((failed == 0))
