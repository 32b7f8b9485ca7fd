#!/usr/bin/env python3
"""The include direction check fails on each kind of fault, naming file and
line, and passes the tree as it stands."""
import pathlib
import subprocess
import sys
import tempfile

top = pathlib.Path(__file__).resolve().parents[2]
check = top / 'scripts' / 'check_includes.py'

files = {
    'reverb/r.h': '',
    'engine/e.h': '#include "reverb/r.h"\n',
    'engine/e.cpp': '#include "engine/e.h"\n#include "e.h"\n#include "cli/c.h"\n',
    'cli/c.h': '#include "engine/e.h"\n',
    'python/p.cpp': '#include "engine/e.h"\n\n#include "cli/c.h"\n',
    'web/w.cpp': '#include "e.h"\n#include "../engine/e.h"\n',
    'reverb/s.cpp': '#include "reverb/r.h"\n#include "host/h.h"\n',
    'host/i.h': '#include "../host/h.h"\n',
    'tests/t/t.cpp': '#include "cli/c.h"\n#include "t.h"\n',
    'tests/t/t.h': '',
    'host/h.h': '',
    'lv2/CMakeLists.txt': 'target_include_directories(x PRIVATE ${CMAKE_SOURCE_DIR}/engine)\n',
}
expected = [
    'engine/e.cpp:2: "e.h" names no folder: include it as "engine/e.h"',
    'engine/e.cpp:3: engine/ includes "cli/c.h" of cli/',
    'tests/t/t.cpp:2: "t.h" names no folder: include it as "tests/t/t.h"',
    'python/p.cpp:3: python/ includes "cli/c.h" of cli/',
    'web/w.cpp:1: "e.h" is no header of its own folder',
    'reverb/s.cpp:2: reverb/ includes "host/h.h" of host/',
    'lv2/CMakeLists.txt:1: ${CMAKE_SOURCE_DIR}/engine as an include folder',
]
with tempfile.TemporaryDirectory() as scratch:
    for name, text in files.items():
        path = pathlib.Path(scratch, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    result = subprocess.run([sys.executable, check, scratch], capture_output=True, text=True)
    lines = result.stdout.splitlines()
    assert result.returncode == 1, result
    for fault in expected:
        assert any(line.startswith(fault) for line in lines), (fault, lines)
    assert len(lines) == len(expected), lines

result = subprocess.run([sys.executable, check, top], capture_output=True, text=True)
assert result.returncode == 0, result.stdout + result.stderr
print('include direction check: faults found, the tree clean')
