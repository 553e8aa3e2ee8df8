#!/usr/bin/env python3
"""The platforms, as CMakePresets.json lists them, for the shell scripts.

Each configure preset that builds the tool for a platform says so in its
"vendor" field, under "bravik/platform":

  release  the platform's name in the release files' names; none: the
           platform has no release files
  debian   the Debian architecture of its package; none: no package
  machine  the processor readelf names in a Linux tool's header
  tool     the tool's path in the preset's build folder (default: bravik)
  runs     the commands that run the tool on this machine, each a list of
           words put before the tool's path ([] runs it directly); a path
           with a slash is taken from the source folder

Prints one line per run, its fields separated by tabs:

  preset  release  debian  machine  tool  [run words...]

with "-" for a field that is not given, and the run's words (none to run
the tool directly) as the last fields. The presets come in the order of the
file. In bash:

  while IFS=$'\t' read -r preset release debian machine tool run; do
    IFS=$'\t' read -ra run <<<"$run"

Usage: scripts/platforms.py
"""
import json
import os
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as file:
        presets = json.load(file)["configurePresets"]
    for preset in presets:
        platform = preset.get("vendor", {}).get("bravik/platform")
        if platform is None:
            continue
        fields = [preset["name"]] + [
            platform.get(key, "-") for key in ("release", "debian", "machine")
        ] + [platform.get("tool", "bravik")]
        for run in platform["runs"]:
            words = [
                os.path.join(root, word) if "/" in word else word for word in run
            ]
            if any(not word or "\t" in word or "\n" in word for word in words):
                sys.exit(f"CMakePresets.json: {preset['name']}: a run's words "
                         "must not be empty or hold a tab or a line feed")
            print("\t".join(fields + words))


if __name__ == "__main__":
    main()
