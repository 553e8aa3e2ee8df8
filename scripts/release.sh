#!/usr/bin/env bash
# Makes every release file of the checked-out commit into dist/:
#
#   bravik-<version>-linux-<arch>.tar.gz   static tool, man page, README,
#                                          LICENSE, CHANGELOG.md, sample
#   bravik-<version>-windows-x64.zip       the same with bravik.exe and the
#                                          man page as HTML
#   bravik_<version>_<debian arch>.deb     the tool as `cmake --install` and
#                                          Debian want it (cmake/packaging.cmake)
#   bravik-<version>.html                  the converter as one web page
#   bravik-<version>.tar.gz                the source tree of the commit
#   SHA256SUMS                             over all of the above
#
# The platforms and their names come from CMakePresets.json
# (scripts/platforms.py): each preset with a release name is built here.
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

# The platforms with release files: preset, name in the file names, Debian
# architecture of the package (- for none), the tool's file name.
# (A preset with several ways to run its tool is listed once a way.)
platforms=()
declare -A listed=()
while IFS=$'\t' read -r preset platform arch _ tool _; do
  [[ $platform == - || -n ${listed[$preset]:-} ]] && continue
  listed[$preset]=1
  platforms+=("$preset $platform $arch $tool")
done < <(python3 scripts/platforms.py)

# build <preset> <platform>: the preset's build of the tool alone, no tests
# or benchmarks, stripped and installed into $work/<platform>/stage.
build() {
  local preset=$1 platform=$2
  local tree=$work/$platform
  # cmake/release.cmake keeps the folders and the time out of the files.
  local options=(-DCMAKE_BUILD_TYPE=Release -DBRAVIK_BUILD_TESTS=OFF
    -DBRAVIK_BUILD_BENCH=OFF -DCMAKE_PROJECT_INCLUDE="$root/cmake/release.cmake")
  echo "== $platform ($preset preset)"
  if ! {
    cmake --preset "$preset" -B "$tree" "${options[@]}" &&
      cmake --build "$tree" --target bravik -j 2 &&
      cmake --install "$tree" --prefix "$tree/stage" --strip
  } >"$tree.log" 2>&1; then
    cat "$tree.log"
    return 1
  fi
}

# stage_files <platform> <tool> <folder>: what an archive holds, in
# <folder>, with modes that do not depend on the umask: the tool, its
# manual page (on Windows as HTML, which it can show), LICENSE, CHANGELOG.md,
# the sample picture, and the README with the pictures it shows, its links
# to the source's documents made plain text (scripts/archive-readme.py).
stage_files() {
  local platform=$1 tool=$2 folder=$3
  local tree=$work/$platform
  mkdir -p "$folder"
  install -m 755 "$tree/stage/bin/$tool" "$folder/"
  install -m 644 "$root/LICENSE" "$root/CHANGELOG.md" "$root/examples/sample.bmp" \
    "$folder/"
  if [[ $tool == *.exe ]]; then
    # groff stamps the page with SOURCE_DATE_EPOCH.
    groff -man -Thtml "$tree/bravik.1" >"$folder/bravik-manual.html"
    chmod 644 "$folder/bravik-manual.html"
  else
    install -m 644 "$tree/bravik.1" "$folder/"
  fi
  python3 "$root/scripts/archive-readme.py" "$root/README.md" "$folder"
  chmod 644 "$folder/README.md"
  chmod 755 "$folder"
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
  read -r preset platform arch tool <<<"$entry"
  build "$preset" "$platform"
  folder=$work/$platform/bravik-$version-$platform
  stage_files "$platform" "$tool" "$folder"
  if [[ $tool == *.exe ]]; then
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
