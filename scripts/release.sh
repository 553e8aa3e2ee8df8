#!/usr/bin/env bash
# Makes every release file of the checked-out commit into dist/:
#
#   bravik-<version>-linux-<arch>.tar.gz   static tool, man page, README
#   bravik-<version>-windows-x64.zip       bravik.exe, man page, README
#   bravik_<version>_<debian arch>.deb     tool and man page
#   bravik-<version>.html                  the converter as one web page
#   bravik-<version>.tar.gz                the source tree of the commit
#   SHA256SUMS                             over all of the above
#
# The files depend on the commit alone: not on the folder, the time, the
# user or the umask. Every timestamp is the commit's (SOURCE_DATE_EPOCH),
# build paths are mapped away (cmake/release.cmake), and archives list their
# files in name order with fixed owners and modes. scripts/check-release.sh proves it by making
# them twice. Needs the cross compilers and emulators of .ci/install-deps.
# Usage: bash scripts/release.sh   (from a clean clone of the commit)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ -n $(git status --porcelain) ]]; then
  echo "release.sh: the tree has changes that are not committed; release files"
  echo "are made from a commit alone (a clean clone of it)"
  exit 1
fi
version=$(sed -n 's/^project(bravik VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "release.sh: no version in CMakeLists.txt's project()"; exit 1; }
commit=$(git rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# Sorting and the tools' messages do not depend on the user's locale, nor
# the modes of what the tools create on the user's umask (CPack takes those
# of the package's folders and of its members from the files it writes).
export LC_ALL=C TZ=UTC
umask 022

dist=$root/dist
work=$root/build/release
rm -rf "$dist" "$work"
mkdir -p "$dist" "$work"

# The platforms: the name in the file names, the toolchain file in
# cmake/toolchains/ (- for the native compiler) and the Debian architecture
# of its package (- for none).
platforms=(
  "linux-x86_64  -                    amd64"
  "linux-aarch64 aarch64-linux-gnu    arm64"
  "linux-armhf   arm-linux-gnueabihf  armhf"
  "linux-riscv64 riscv64-linux-gnu    riscv64"
  "windows-x64   x86_64-w64-mingw32   -"
)

# build <platform> <toolchain>: the tool alone, no tests or benchmarks,
# stripped and installed into $work/<platform>/stage.
build() {
  local platform=$1 toolchain=$2
  local tree=$work/$platform
  # cmake/release.cmake keeps the folders and the time out of the files.
  local options=(-DCMAKE_BUILD_TYPE=Release -DBRAVIK_BUILD_TESTS=OFF
    -DBRAVIK_BUILD_BENCH=OFF -DCMAKE_PROJECT_INCLUDE="$root/cmake/release.cmake")
  [[ $toolchain == - ]] ||
    options+=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/$toolchain.cmake")
  echo "== $platform"
  if ! {
    cmake -S "$root" -B "$tree" "${options[@]}" &&
      cmake --build "$tree" --target bravik -j 2 &&
      cmake --install "$tree" --prefix "$tree/stage" --strip
  } >"$tree.log" 2>&1; then
    cat "$tree.log"
    return 1
  fi
}

# stage_files <platform> <folder>: the tool, its man page and the README in
# <folder>, with modes that do not depend on the umask.
stage_files() {
  local platform=$1 folder=$2
  local stage=$work/$platform/stage
  mkdir -p "$folder"
  cp "$stage"/bin/bravik* "$root/man/bravik.1" "$root/README.md" "$folder/"
  chmod 755 "$folder" "$folder"/bravik*
  chmod 644 "$folder/bravik.1" "$folder/README.md"
}

# pack_tar <folder> <file.tar.gz>: the folder and its files under their
# names, in name order, owned by root, with the commit's time.
pack_tar() {
  local folder=$1 file=$2
  tar -C "$(dirname "$folder")" --format=gnu --sort=name --owner=0 --group=0 \
    --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" -cf - "$(basename "$folder")" |
    gzip -9 -n >"$file"
}

# pack_zip <folder> <file.zip>: the same as a zip, for Windows.
pack_zip() {
  python3 - "$1" "$2" <<'EOF'
import os, sys, time, zipfile
folder, file = sys.argv[1], sys.argv[2]
when = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
base = os.path.basename(folder)
with zipfile.ZipFile(file, "w") as archive:
    for name in sorted(os.listdir(folder)):
        entry = zipfile.ZipInfo(f"{base}/{name}", date_time=when)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 3  # Unix, so that the mode below counts
        mode = os.stat(os.path.join(folder, name)).st_mode & 0o777
        entry.external_attr = (0o100000 | mode) << 16
        with open(os.path.join(folder, name), "rb") as source:
            archive.writestr(entry, source.read(), compresslevel=9)
EOF
}

# make_deb <platform> <debian arch>: the Debian package, from the same
# install rules as the package test's (cmake/packaging.cmake). CPack takes
# its archive times from SOURCE_DATE_EPOCH.
make_deb() {
  local platform=$1 arch=$2
  local tree=$work/$platform
  if ! cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$tree/deb" \
    -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch" >>"$tree.log" 2>&1; then
    cat "$tree.log"
    return 1
  fi
  mv "$tree/deb/bravik_${version}_$arch.deb" "$dist/"
}

# make_source: the source, the commit's tree as git holds it.
make_source() {
  git -c tar.umask=0022 archive --format=tar --prefix="bravik-$version/" "$commit" |
    gzip -9 -n >"$dist/bravik-$version.tar.gz"
}

# make_web_page: the web page (the web preset, its browser test left to
# check-release.sh, which runs it on this very file).
make_web_page() {
  if ! { cmake --preset web && cmake --build --preset web; } \
    >"$work/web.log" 2>&1; then
    cat "$work/web.log"
    return 1
  fi
  install -m 644 build/web/bravik.html "$dist/bravik-$version.html"
}

# The release files beside the platforms' own: one function each, which
# writes its file into $dist. A further file is one more function here.
other_files=(make_source make_web_page)

for entry in "${platforms[@]}"; do
  read -r platform toolchain arch <<<"$entry"
  build "$platform" "$toolchain"
  folder=$work/$platform/bravik-$version-$platform
  stage_files "$platform" "$folder"
  if [[ $platform == windows-* ]]; then
    pack_zip "$folder" "$dist/bravik-$version-$platform.zip"
  else
    pack_tar "$folder" "$dist/bravik-$version-$platform.tar.gz"
  fi
  [[ $arch == - ]] || make_deb "$platform" "$arch"
done
for make_file in "${other_files[@]}"; do
  "$make_file"
done

(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "release files of $(git describe --tags --always) (version $version) in dist/:"
cat "$dist/SHA256SUMS"
