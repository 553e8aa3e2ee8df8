#!/usr/bin/env bash
# The manual page renders without a warning, both through groff's own checks
# and through man as a user would read it, names this version in its footer,
# lists every message that the tool's sources can print, exactly as printed,
# and names in MESSAGES the very lines, in the same order, that the README's
# table does.
# Usage: check_man_page.sh <page> <source dir> <version>
set -euo pipefail
page=$1
source_dir=$2
version=$3
source "$(dirname "$0")/needs.sh"
needs groff man
make_scratch
fail=0

if ! groff -man -z -wall "$page" 2>"$scratch/groff.err" || [[ -s $scratch/groff.err ]]; then
  echo "groff -man -z -wall complains about $page:"
  cat "$scratch/groff.err"
  fail=1
fi

# man -l runs the page through the same pipeline as an installed one; a file
# as output keeps it from paging and leaves plain text.
if ! MANWIDTH=80 man -l "$page" >"$scratch/page.txt" 2>"$scratch/man.err" ||
  [[ -s $scratch/man.err ]]; then
  echo "man -l complains about $page:"
  cat "$scratch/man.err"
  fail=1
fi
if ! grep -q '^SYNOPSIS' "$scratch/page.txt"; then
  echo "man -l rendered no SYNOPSIS section"
  fail=1
fi
# The footer's left side: the version, as project() has it.
if ! tail -n 1 "$scratch/page.txt" | grep -q "^bravik $version "; then
  echo "the page's footer does not name bravik $version:"
  tail -n 1 "$scratch/page.txt"
  fail=1
fi

# Every line the tool prints is a string literal: the outcomes' lines in
# the one table of src/outcome.cpp, and the usage and echo lines handed to
# fputs or printf in src/main.cpp. Each must stand on a line of its own in
# the rendered page, with a placeholder (%s, %d) standing for one word.
{
  grep -ohE 'return "[^"]+' "$source_dir/src/outcome.cpp" | sed -E 's/^return "//'
  grep -ohE '(fputs|printf)\("[^"]*' "$source_dir/src/main.cpp" | sed -E 's/^[a-z]+\("//'
} | sed -E 's/\\n$//' >"$scratch/messages"
if [[ ! -s $scratch/messages ]]; then
  echo "found no messages in $source_dir/src"
  fail=1
fi
while IFS= read -r message; do
  pattern=$(printf '%s' "$message" | sed -e 's/[][\.*^$+?(){}|/]/\\&/g' -e 's/%[sd]/[^ ]+/g')
  if ! grep -Eqx "[[:space:]]*${pattern}[[:space:]]*" "$scratch/page.txt"; then
    echo "the manual page does not show the message: $message"
    fail=1
  fi
done <"$scratch/messages"

# The lines the README's table under "What it refuses" lists, each without
# its code marks, and the tags of the page's MESSAGES list, in order: the
# same lines, in the same order. (What each means is the page's to say; the
# README only names the case.) The page is rendered on lines long enough that
# no paragraph wraps, so each tagged paragraph of MESSAGES is its tag on one
# line (7 columns in) and its text on the next (14 in).
awk '/^## / { in_table = ($0 == "## What it refuses") }
  in_table && /^\| `/' "$source_dir/README.md" |
  sed -E 's/^\| `([^`]*)` \|.*$/\1/' >"$scratch/readme-list"
groff -man -Tascii -P-cbou -rLL=5000n -rHY=0 "$page" |
  awk '/^[^ ]/ { section = $0; next }
    section != "MESSAGES" { next }
    {
      match($0, /^ */)
      indent = RLENGTH
      text = substr($0, indent + 1)
      if (indent == 14 && previous_indent == 7) {
        print previous
      }
      previous = text
      previous_indent = indent
    }' | sed -E 's/[[:space:]]+/ /g; s/ $//' >"$scratch/page-list"
if [[ ! -s $scratch/readme-list || ! -s $scratch/page-list ]]; then
  echo "found no message table in README.md or no MESSAGES list in $page"
  fail=1
elif ! diff -u --label "README.md's message table" --label "$page's MESSAGES" \
  "$scratch/readme-list" "$scratch/page-list"; then
  echo "the README's message table and the manual page's MESSAGES list name different lines"
  fail=1
fi

exit "$fail"
