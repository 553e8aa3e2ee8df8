#!/usr/bin/env python3
"""Writes the README of a release archive, whose every link resolves inside it.

Usage: scripts/archive-readme.py README.md FOLDER

FOLDER is the archive's folder, already holding the rest of its files.
FOLDER/README.md is the README with each link changed as the archive needs:

- a link within the README (#heading) or to a web address stays;
- a picture it shows is copied into FOLDER under its own file name and
  linked there;
- a link to a file FOLDER holds under that name (LICENSE, CHANGELOG.md)
  links there;
- any other link, to a document of the source tree, becomes its text
  followed by the document's path in the source tarball.

Code blocks are left as they are.
"""
import os
import re
import shutil
import sys

LINK = re.compile(r'(!?)\[([^\]]*)\]\(([^)\s]+)\)')


def rewrite(readme, folder):
    source = os.path.dirname(os.path.abspath(readme))

    def link(match):
        picture, text, target = match.groups()
        if target.startswith("#") or re.match(r"[a-z]+:", target):
            return match.group(0)
        path = target.split("#")[0]
        if picture:
            name = os.path.basename(path)
            shutil.copyfile(os.path.join(source, path), os.path.join(folder, name))
            os.chmod(os.path.join(folder, name), 0o644)
            return f"![{text}]({name})"
        if os.path.isfile(os.path.join(folder, path)):
            return match.group(0)
        if not os.path.isfile(os.path.join(source, path)):
            sys.exit(f"{readme}: the link to {target} leads nowhere")
        if text.strip("`") == path:
            return f"`{path}` in the source tarball"
        return f"{text} (`{path}` in the source tarball)"

    lines = []
    in_code = False
    with open(readme, encoding="utf-8") as file:
        for line in file:
            if line.lstrip().startswith("```"):
                in_code = not in_code
            lines.append(line if in_code else LINK.sub(link, line))
    with open(os.path.join(folder, "README.md"), "w", encoding="utf-8") as file:
        file.writelines(lines)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    rewrite(sys.argv[1], sys.argv[2])
