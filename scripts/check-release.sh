#!/usr/bin/env bash
# Makes the release files twice, from two clones of the commit in folders of
# different names (the second with a space in it), one after the other, the
# second under another umask and time zone, and fails if any file differs.
# Then checks what the first run made: every expected file and no other (the
# platforms and their names come from CMakePresets.json, through
# scripts/platforms.py); each archive unpacked, holding what it must, its
# README's every link resolving inside it, and its tool run on the sample in
# each way the presets list (under qemu, on each emulated CPU given, or
# wine), where it must print the same lines and write the same bytes as the
# native tool; each Debian package as the package test checks one (lintian
# included), and its tool run the same ways; and the web page through the
# browser test. Work is left in build/release-check/ for a look afterwards.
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

# The platforms with release files, one line a way to run the tool:
# preset, name in the file names, Debian architecture (- for none),
# processor (- for none), the tool's file name, then the run's words.
mapfile -t platform_runs < <(python3 scripts/platforms.py | awk -F '\t' '$2 != "-"')
# archive <platform> <tool>: the archive's file name.
archive() {
  if [[ $2 == *.exe ]]; then
    echo "bravik-$version-$1.zip"
  else
    echo "bravik-$version-$1.tar.gz"
  fi
}
expected_files=("bravik-$version.tar.gz" "bravik-$version.html" SHA256SUMS)
for line in "${platform_runs[@]}"; do
  IFS=$'\t' read -r _ platform arch _ tool _ <<<"$line"
  expected_files+=("$(archive "$platform" "$tool")")
  [[ $arch == - ]] || expected_files+=("bravik_${version}_$arch.deb")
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
# manual page (as HTML for Windows), LICENSE, CHANGELOG.md, the sample
# picture, the README and the pictures the README shows, and nothing else.
holds() {
  local listing=$1 folder=$2 tool=$3 manual=bravik.1
  [[ $tool == *.exe ]] && manual=bravik-manual.html
  {
    printf '%s\n' "$folder/" "$folder/$tool" "$folder/$manual" "$folder/LICENSE" \
      "$folder/CHANGELOG.md" "$folder/sample.bmp" "$folder/README.md"
    grep -o '!\[[^]]*\]([^)]*)' README.md | sed -E 's|.*[(/]([^/)]*)\)$|'"$folder"'/\1|'
  } | sort -u | diff -u - "$listing"
}

# links_resolve <folder>: every link of the README there leads to a file in
# the folder or to one of the README's own headings (or is a web address).
links_resolve() {
  python3 - "$1" <<'PYTHON'
import os, re, sys
folder = sys.argv[1]
text = open(os.path.join(folder, "README.md"), encoding="utf-8").read()
text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
def slug(heading):
    heading = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return heading.replace(" ", "-")
anchors = {slug(h) for h in re.findall(r"^#+ (.*)$", text, flags=re.M)}
broken = []
for target in re.findall(r"!?\[[^\]]*\]\(([^)\s]+)\)", text):
    if re.match(r"[a-z]+:", target):
        continue
    path, _, anchor = target.partition("#")
    if path and not os.path.isfile(os.path.join(folder, path)):
        broken.append(target)
    elif not path and anchor not in anchors:
        broken.append(target)
for target in broken:
    print(f"README.md links to {target}, which is not in the archive")
sys.exit(1 if broken else 0)
PYTHON
}

unpacked=$work/unpacked
export WINEDEBUG=-all WINEPREFIX=$work/wine
declare -A seen=()
for line in "${platform_runs[@]}"; do
  IFS=$'\t' read -r preset platform arch machine tool run <<<"$line"
  IFS=$'\t' read -ra run <<<"$run"
  name=bravik-$version-$platform
  file=$(archive "$platform" "$tool")
  folder=$unpacked/$platform
  if [[ -z ${seen[$preset]:-} ]]; then
    # Once a platform: what its archive holds, and its package.
    seen[$preset]=1
    mkdir -p "$folder"
    if [[ $file == *.zip ]]; then
      # The zip lists no folders.
      {
        echo "$name/"
        python3 -m zipfile -l "$first/$file" | awk 'NR > 1 { print $1 }'
      } | sort >"$work/$name.list"
      python3 -m zipfile -e "$first/$file" "$folder"
      # One wine server, started first and kept until the end, so that no
      # tool starts while it stops (see compare-platforms.sh). Wine reports
      # on standard error while it makes a new prefix.
      if [[ ${run[0]} == wine ]]; then
        mkdir -p "$WINEPREFIX"
        wineserver -p
        trap 'wineserver -k' EXIT
        wine wineboot --init >/dev/null 2>&1
      fi
    else
      tar -tzf "$first/$file" | sort >"$work/$name.list"
      tar -xzf "$first/$file" -C "$folder"
      check "$file: a static $machine tool" static "$folder/$name/$tool" "$machine"
    fi
    check "$file holds the tool, its manual, LICENSE, CHANGELOG.md, the sample and the README" \
      holds "$work/$name.list" "$name" "$tool"
    check "$file: every link of its README resolves inside it" \
      links_resolve "$folder/$name"
    if [[ $arch != - ]]; then
      deb=bravik_${version}_$arch.deb
      check "$deb as the package test checks one" \
        bash tests/package/check_deb.sh "$first/$deb" "$root" static "$arch" \
        "$version" "${run[@]}"
      dpkg -x "$first/$deb" "$unpacked/$arch"
    fi
  fi
  # Every way to run it: on each emulated CPU the presets list.
  same_as_native "$file ${run[*]}" "${run[@]}" "$folder/$name/$tool"
  if [[ $arch != - ]]; then
    same_as_native "bravik_${version}_$arch.deb ${run[*]}" "${run[@]}" \
      "$unpacked/$arch/usr/bin/bravik"
  fi
done

# The page, opened from disk in Chromium: the browser test, on this file.
check "bravik-$version.html in Chromium: the same lines and bytes as the native tool" \
  env BRAVIK_VERSION="$version" node tests/web/page_test.mjs "$first/bravik-$version.html" "$native" \
  examples/sample.bmp

echo "release: $passed passed, $failed failed"
((failed == 0))
