#!/usr/bin/env python3
"""The direction of includes between the parts of the tree.

Every quoted include of the tree's C and C++ sources names a header by its
folder from the top of the tree ("engine/decay.h"), a header of its own folder
too: a bare name ("decay.h") is refused. An installed header may name its
neighbour relative to itself ("../host/host_api.h"), as it is installed. A
part's header of another part must be of a part that it may include (PARTS
below). A build names no folder of the tree as an include folder but the top.
Prints each include against the rule with its file and line, and exits 1 if
there is one.

    scripts/check_includes.py [TOP]
"""
import pathlib
import re
import sys

# The parts, from the bottom up, each with the parts it may include besides
# itself. The front ends (cli, python, web, ladspa, lv2) include no other
# front end; tests, bench and fuzz may include any part.
PARTS = {
    'host': [],
    'reverb': [],
    'zun32': ['host'],
    'provider': ['host', 'reverb'],
    'engine': ['host', 'zun32', 'reverb', 'provider'],
    'plugin': ['host', 'zun32', 'reverb', 'provider', 'engine'],
    'cli': ['host', 'zun32', 'reverb', 'provider', 'engine'],
    'python': ['host', 'zun32', 'reverb', 'provider', 'engine'],
    'web': ['host', 'zun32', 'reverb', 'provider', 'engine'],
    'ladspa': ['host', 'zun32', 'reverb', 'provider', 'engine', 'plugin'],
    'lv2': ['host', 'zun32', 'reverb', 'provider', 'engine', 'plugin'],
}
UNCHECKED = {'tests', 'bench', 'fuzz'}
SOURCES = ('.c', '.cc', '.cpp', '.h', '.hpp')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
INCLUDE_FOLDER = re.compile(r'include_directories\s*\(([^)]*)\)', re.S)


def part_of(top, path):
    relative = path.relative_to(top)
    return relative.parts[0] if len(relative.parts) > 1 else None


def check_sources(top):
    faults = []
    for part in [*PARTS, *sorted(UNCHECKED)]:
        folder = top / part
        if not folder.is_dir():
            continue
        for source in sorted(folder.rglob('*')):
            if source.suffix not in SOURCES or not source.is_file():
                continue
            name = source.relative_to(top)
            text = source.read_text(encoding='utf-8', errors='replace')
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(1)
                # A header by its folder from the top. An installed header may
                # name its neighbour's folder relative to itself
                # ("../host/host_api.h").
                beside = (source.parent / included).resolve()
                from_top = (top / included).resolve()
                if '/' not in included and beside.is_file() and beside != from_top:
                    faults.append(f'{name}:{number}: "{included}" names no folder: include it '
                                  f'as "{beside.relative_to(top).as_posix()}"')
                    continue
                if part in UNCHECKED:  # tests, bench and fuzz may include any part
                    continue
                target = beside if included.startswith('../') else from_top
                if not target.is_file() or not target.is_relative_to(top):
                    faults.append(f'{name}:{number}: "{included}" is no header of its own folder '
                                  f'nor, by its folder, of the top of the tree')
                    continue
                other = part_of(top, target)
                if other == part:
                    continue
                if other not in PARTS[part]:
                    allowed = ', '.join(PARTS[part]) or 'no other part'
                    faults.append(f'{name}:{number}: {part}/ includes "{included}" of {other}/, '
                                  f'against the direction of includes ({part}/ may include '
                                  f'{allowed})')
    return faults


def check_builds(top):
    faults = []
    for listing in sorted(top.rglob('CMakeLists.txt')):
        if any(p.startswith('build') for p in listing.relative_to(top).parts):
            continue
        text = listing.read_text(encoding='utf-8')
        for match in INCLUDE_FOLDER.finditer(text):
            for word in match.group(1).split():
                if word.startswith('${CMAKE_SOURCE_DIR}/') or word == '${CMAKE_CURRENT_SOURCE_DIR}':
                    number = text.count('\n', 0, match.start()) + 1
                    faults.append(f'{listing.relative_to(top)}:{number}: {word} as an include '
                                  f'folder hides where its headers live (include them by '
                                  f'folder from the top)')
    return faults


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.').resolve()
    faults = check_sources(top) + check_builds(top)
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} include(s) against the direction of includes '
              f'(docs/dev/architecture.md)', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
