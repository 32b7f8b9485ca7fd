#!/usr/bin/env python3
"""The host pages' C blocks are excerpts of examples/host.c, marked as such,
and each appears in it as written: the pages cannot drift from the example
the suite builds and runs.

    docs_excerpts_test.py TOP
"""
import pathlib
import re
import sys

MARKER = re.compile(r"^<!--\s*excerpt:\s*from examples/host\.c\b.*-->$")
FENCE = re.compile(r"^```(\w*)\s*$")


def c_blocks(page):
    """(line, marker line, text) of each fenced c block of a page."""
    lines = page.read_text().splitlines()
    blocks, index = [], 0
    while index < len(lines):
        match = FENCE.match(lines[index])
        if not match:
            index += 1
            continue
        end = index + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        if match.group(1) == "c":
            before = lines[index - 1] if index > 0 else ""
            blocks.append((index + 1, before, "\n".join(lines[index + 1:end])))
        index = end + 1
    return blocks


def main(top):
    top = pathlib.Path(top)
    example = (top / "examples/host.c").read_text()
    failures, count = [], 0
    for page in sorted((top / "docs").glob("host*.md")):
        for line, before, text in c_blocks(page):
            count += 1
            where = f"{page.relative_to(top)}:{line}"
            if not MARKER.match(before):
                failures.append(f"{where}: a C block not marked as an excerpt of examples/host.c")
            elif text + "\n" not in example:
                failures.append(f"{where}: not in examples/host.c as written")
    for failure in failures:
        print(failure)
    print(f"{count} C blocks of the host pages:", "faults above" if failures else
          "each an excerpt of examples/host.c")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
