#!/usr/bin/env bash
# The CMake package in use. Installs the build into a scratch prefix, then
# builds consumer/, a small firmware-like project that finds bravik with
# find_package, converts its picture with bravik_convert and embeds the bytes
# with .incbin: natively (found through CMAKE_PREFIX_PATH), or for a 32-bit
# ARM board with a toolchain file that keeps package search to its sysroot
# (found through bravik_DIR). Checks that the build embeds the tool's own
# bytes; converts again when the picture or the tool changes, and not
# otherwise; and fails with the tool's reason when a picture is refused or
# the tool dies, leaving no output and no temporary file behind.
# Usage: check_cmake_package.sh <build dir> <source dir> <cmake> <native|arm32>
set -euo pipefail
build_dir=$1
source_dir=$2
cmake=$3
target=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/needs.sh"
case $target in
  native)
    needs cc objcopy readelf
    objcopy=objcopy
    machine=$(readelf -hW "$(command -v cmake)" | sed -n 's/^ *Machine: *//p')
    ;;
  arm32)
    needs arm-linux-gnueabi-gcc arm-linux-gnueabi-objcopy readelf
    objcopy=arm-linux-gnueabi-objcopy
    machine=ARM
    ;;
  *)
    echo "the target is native or arm32, not '$target'"
    exit 2
    ;;
esac
make_scratch
fail=0

prefix=$scratch/install
if ! "$cmake" --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  exit 1
fi
tool=$prefix/bin/bravik
cp -R "$here/consumer" "$scratch/project"
project=$scratch/project
tree=$scratch/build
if [[ $target == native ]]; then
  configure=(-DCMAKE_PREFIX_PATH="$prefix")
else
  configure=(--toolchain "$project/arm32-firmware.cmake"
    -Dbravik_DIR="$prefix/lib/cmake/bravik")
fi
if ! "$cmake" -S "$project" -B "$tree" "${configure[@]}" >"$scratch/configure.log" 2>&1; then
  echo "the consumer project does not configure:"
  cat "$scratch/configure.log"
  exit 1
fi

# build <label> <pass|fail> <conversions>: builds the consumer, which must
# pass or fail and run the conversion that many times (0 or 1).
build() {
  local label=$1 outcome=$2 conversions=$3 status=0
  "$cmake" --build "$tree" >"$scratch/build.log" 2>&1 || status=$?
  local ran
  ran=$(grep -c 'Converting logo.bmp to RGB565' "$scratch/build.log" || true)
  if [[ $outcome == pass && $status != 0 ]] || [[ $outcome == fail && $status == 0 ]] ||
    [[ $ran != "$conversions" ]]; then
    echo "$label: expected the build to $outcome with $conversions conversion(s);" \
      "it exited with $status after $ran:"
    cat "$scratch/build.log"
    fail=1
    return 1
  fi
}

# embeds <label> <picture>: logo.raw holds the tool's bytes for the picture,
# and the firmware's object, built for the target's processor, holds them.
embeds() {
  local label=$1 picture=$2
  (cd "$scratch" && "$tool" "$source_dir/$picture" expected.raw >/dev/null)
  local object
  object=$(find "$tree/CMakeFiles/firmware.dir" -name 'logo.S.o*')
  "$objcopy" -O binary --only-section=.rodata.logo "$object" "$scratch/section.bin"
  if ! cmp -s "$scratch/expected.raw" "$tree/logo.raw"; then
    echo "$label: logo.raw is not the tool's conversion of $picture"
    fail=1
  elif ! cmp -s "$scratch/expected.raw" "$scratch/section.bin"; then
    echo "$label: the firmware does not embed the conversion of $picture"
    fail=1
  elif ! readelf -hW "$object" | grep -q "Machine: *$machine\$"; then
    echo "$label: the firmware was not built for $machine"
    fail=1
  fi
}

# no_output <label>: neither logo.raw nor a temporary file beside it.
no_output() {
  local left
  left=$(cd "$tree" && ls -A | grep '^logo\.raw' || true)
  [[ -z $left ]] || { echo "$1: left $left behind"; fail=1; }
}

use() { cp "$source_dir/$1" "$project/logo.bmp"; }

use examples/sample.bmp
build "first build" pass 1 && embeds "first build" examples/sample.bmp
build "nothing changed" pass 0

use fuzz/corpus/v5-124.bmp
build "a new picture" pass 1 && embeds "a new picture" fuzz/corpus/v5-124.bmp

touch "$tool"
build "the tool changed" pass 1 && embeds "the tool changed" fuzz/corpus/v5-124.bmp

# logged <case> <what> <grep arguments...>: the last build's log shows it.
logged() {
  local case=$1 what=$2
  shift 2
  grep -q "$@" "$scratch/build.log" || {
    echo "$case: the build does not give $what:"
    cat "$scratch/build.log"
    fail=1
  }
}

# A refused picture: the build stops with the tool's own reason, and the
# older logo.raw is gone, so nothing can embed it.
use fuzz/corpus/hostile-bit-count-32.bmp
if build "a refused picture" fail 1; then
  logged "a refused picture" "the tool's reason" \
    -x ' *Input file is 32 bits per pixel. Must be 24 bpp'
fi
no_output "a refused picture"
build "still refused" fail 1

use examples/sample.bmp
build "mended" pass 1 && embeds "mended" examples/sample.bmp

# A tool that dies by a signal once it has written part of its output.
mv "$tool" "$tool.real"
printf '%s\n' '#!/bin/sh' 'echo "Input file: $1"' 'echo "Output file: $2"' \
  'printf partial >"$2"' 'kill -TERM $$' >"$tool"
chmod +x "$tool"
if build "a tool killed mid-run" fail 1; then
  logged "a tool killed mid-run" "a word that it did not finish" \
    '^ *the run did not finish: '
fi
no_output "a tool killed mid-run"
mv "$tool.real" "$tool"

exit "$fail"
