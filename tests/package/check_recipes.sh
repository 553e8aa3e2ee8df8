#!/usr/bin/env bash
# The README's two batch recipes (xargs and make), run as a user runs them
# and killed outright part way, their whole process group at once with
# SIGKILL, as a CI timeout or the OOM killer ends a build. Whenever the kill
# comes, no .raw file may be left that is not the whole picture (make would
# take a short one as done), and running the recipe again finishes the
# batch. A refused picture leaves no .raw at all, not even an older one.
# The man page's EXAMPLES must show the same recipes.
# Usage: check_recipes.sh <bravik> <source dir>
set -euo pipefail
tool=$(realpath "$1")
source_dir=$2
source "$(dirname "$0")/needs.sh"
needs make python3 setsid xargs groff
make_scratch
fail=0

# The recipe that follows "<!-- recipe: NAME -->" in the README.
recipe() {
  awk -v marker="<!-- recipe: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$source_dir/README.md"
}
recipe xargs >"$scratch/xargs.sh"
recipe make >"$scratch/Makefile"
for name in xargs.sh Makefile; do
  if [[ ! -s $scratch/$name ]]; then
    echo "README.md has no recipe for $name"
    exit 1
  fi
done

# The man page shows each recipe line for line (indentation aside).
groff -man -Tascii -P-cbou -rLL=200n "$source_dir/man/bravik.1.in" >"$scratch/page.txt"
for name in xargs.sh Makefile; do
  if ! python3 - "$scratch/$name" "$scratch/page.txt" <<'EOF'; then
import sys
recipe = [line.strip() for line in open(sys.argv[1]) if line.strip()]
page = [line.strip() for line in open(sys.argv[2])]
sys.exit(0 if any(page[i:i + len(recipe)] == recipe
                  for i in range(len(page))) else 1)
EOF
    echo "the man page's EXAMPLES do not show the README's recipe ($name)"
    fail=1
  fi
done

# `bravik` on the PATH is the tool under test.
mkdir "$scratch/bin"
printf '#!/bin/sh\nexec %q "$@"\n' "$tool" >"$scratch/bin/bravik"
chmod +x "$scratch/bin/bravik"
export PATH=$scratch/bin:$PATH

# Pictures large enough that a kill often lands mid-conversion, and what the
# tool makes of each when nothing interrupts it.
mkdir "$scratch/pictures" "$scratch/expected"
python3 - "$source_dir/scripts" "$scratch/pictures" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import bmpfile
for n in range(12):
    width, height = 1200 + 16 * n, 900 - 8 * n
    row = bytes((3 * x + 5 * n) & 255 for x in range(width * 3))
    pixels = row * height
    bmpfile.save(f"{sys.argv[2]}/p{n:02}.bmp", width, height, pixels)
EOF
for picture in "$scratch"/pictures/*.bmp; do
  name=$(basename "$picture" .bmp)
  result=$(bravik "$picture" "$scratch/expected/$name.raw")
  [[ $result == *"Image converted successfully" ]] || {
    echo "bravik cannot convert the test picture $name.bmp: $result"
    exit 1
  }
done

# check_outputs <folder> <when>: every .raw there is the whole picture.
check_outputs() {
  local raw name
  for raw in "$1"/*.raw; do
    [[ -e $raw ]] || continue
    name=$(basename "$raw")
    if ! cmp -s "$raw" "$scratch/expected/$name"; then
      echo "$2: $name is not the whole picture ($(stat -c %s "$raw") bytes," \
        "$(stat -c %s "$scratch/expected/$name") expected)"
      fail=1
    fi
  done
}

# kill_part_way <seconds> <command...>: runs the command in a process group
# of its own and kills the whole group with SIGKILL after that long.
kill_part_way() {
  local delay=$1
  shift
  setsid "$@" >/dev/null 2>&1 &
  local leader=$!
  sleep "$delay"
  kill -KILL -- "-$leader" 2>/dev/null || true
  wait "$leader" 2>/dev/null || true
}

# run_recipe <name> <folder>: the recipe in <folder>, as a user starts it.
run_recipe() {
  case $1 in
    xargs) (cd "$2/.." && sh "$scratch/xargs.sh") ;;
    make) make --no-print-directory -C "$2" -f "$scratch/Makefile" -j2 ;;
  esac
}

for name in xargs make; do
  work=$scratch/$name/pictures
  mkdir -p "$work"
  # How long a whole run takes, so that the kills spread over it.
  cp "$scratch"/pictures/*.bmp "$work/"
  start=$(date +%s%N)
  run_recipe "$name" "$work" >/dev/null
  whole=$((($(date +%s%N) - start) / 1000000))
  check_outputs "$work" "$name, uninterrupted"
  rm -f "$work"/*.raw
  for attempt in 0 1 2 3 4 5 6 7 8 9; do
    # A new picture now and then, so that make has something to redo.
    touch "$work/p0$attempt.bmp"
    delay_ms=$((RANDOM % (whole + 1)))
    kill_part_way "$(printf '0.%03d' "$delay_ms")" \
      bash -c "$(declare -f run_recipe); scratch=$(printf %q "$scratch"); run_recipe $name $(printf %q "$work")"
    check_outputs "$work" "$name, killed after $delay_ms of $whole ms"
  done
  run_recipe "$name" "$work" >/dev/null || {
    echo "$name: the run after the kills failed"
    fail=1
  }
  check_outputs "$work" "$name, run again after the kills"
  for picture in "$work"/*.bmp; do
    [[ -e ${picture%.bmp}.raw ]] || {
      echo "$name: the run after the kills left $(basename "$picture") unconverted"
      fail=1
    }
  done

  # A picture replaced by one that is refused: its old output goes.
  python3 - "$source_dir/scripts" "$work/p05.bmp" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import bmpfile
bmpfile.save(sys.argv[2], 2, 2, bytes(16), bit_count=32)
EOF
  touch -d '+1 minute' "$work/p05.bmp"
  if output=$(run_recipe "$name" "$work" 2>&1) && [[ $name == make ]]; then
    echo "make: a refused picture did not fail the build"
    fail=1
  fi
  if [[ $output != *"Input file is 32 bits per pixel. Must be 24 bpp"* ]]; then
    echo "$name: the refusal's reason was not shown; the run printed:"
    printf '%s\n' "$output"
    fail=1
  fi
  if [[ -e $work/p05.raw || -e $work/p05.raw.part ]]; then
    echo "$name: a refused picture left a .raw file behind"
    fail=1
  fi
done

exit "$fail"
