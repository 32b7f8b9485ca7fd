"""The example runner: what it runs, what it refuses, what it makes and finds
left behind. Pages are run in a small checkout of their own against the real
build tree ($OMBREL_BUILD)."""
import os
import pathlib
import subprocess
import sys

import pytest
import soundfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import run_examples  # noqa: E402

BUILD = pathlib.Path(os.environ.get("OMBREL_BUILD", pathlib.Path(__file__).parents[2] / "build"))


@pytest.fixture
def checkout(tmp_path):
    """A repository that ignores out/ the way the real one does."""
    top = tmp_path / "top"
    (top / "docs").mkdir(parents=True)
    (top / ".gitignore").write_text("/out/\n")
    subprocess.run(["git", "init", "-q", str(top)], check=True)
    return top


def run(checkout, tmp_path, page_text):
    page = checkout / "docs" / "page.md"
    page.write_text(page_text)
    lines = []
    root = tmp_path / "scratch"
    root.mkdir(exist_ok=True)
    failures = run_examples.run_page(page, pathlib.Path("docs/page.md"), checkout, BUILD, root,
                                     lines.append)
    return failures, lines


def test_blocks_run_in_order_in_one_scratch_folder(checkout, tmp_path):
    failures, lines = run(checkout, tmp_path, """
```sh
mkdir -p out && echo first > out/note
```

```python
import pathlib
assert pathlib.Path("out/note").read_text() == "first\\n"
```
""")
    assert failures == []
    assert lines == ["docs/page.md:2: sh, ran", "docs/page.md:6: python, ran"]


@pytest.mark.parametrize("block, expected", [
    ("```sh\ntrue\nfalse\ntrue\n```\n", "docs/page.md:1: sh block failed (exit status 1)"),
    ("```sh\nfalse | true\n```\n", "docs/page.md:1: sh block failed (exit status 1)"),
    ("```python\nraise SystemExit(3)\n```\n", "docs/page.md:1: python block failed (exit status 3)"),
    ("```c\nint main(void) { return 4; }\n```\n", "docs/page.md:1: c block failed (exit status 4)"),
    ("```c\nint main(void) { return undefined; }\n```\n", "docs/page.md:1: c block failed"),
    ("```\nls\n```\n", "docs/page.md:1: a fenced block without a language"),
    ("```c\nfilter.open_sample(driver, 0);\n```\n", "docs/page.md:1: a C block that is no complete program"),
    ("<!-- not run: -->\n```sh\nfalse\n```\n", "docs/page.md:2: 'not run' without a reason"),
    ("<!-- excerpt: a piece -->\n```sh\nfalse\n```\n", "docs/page.md:2: 'excerpt' is for pieces of C"),
    ("```sh\necho never closed\n", "docs/page.md:1: a fenced block that never closes"),
])
def test_a_fault_is_reported_where_it_is(checkout, tmp_path, block, expected):
    failures, _ = run(checkout, tmp_path, block)
    assert len(failures) == 1 and failures[0].startswith(expected), failures


def test_marked_blocks_are_skipped_with_their_reason(checkout, tmp_path):
    failures, lines = run(checkout, tmp_path, """
<!-- not run: serves until stopped -->
```sh
false
```
<!-- excerpt: the loop of a host -->
```c
filter.process(reverb);
```
```text
false
```
""")
    assert failures == []
    assert lines == ["docs/page.md:3: sh, not run: serves until stopped",
                     "docs/page.md:7: c, excerpt: the loop of a host"]


def test_a_complete_c_program_is_built_against_the_tree_and_run(checkout, tmp_path):
    for header in ("zun32/zun32.h", "host/host_api.h", "host/filter_services.h"):
        (checkout / header).parent.mkdir(exist_ok=True)
        (checkout / header).write_bytes((pathlib.Path(__file__).parents[2] / header).read_bytes())
    failures, _ = run(checkout, tmp_path, """
```c
#include <stdio.h>
#include "zun32/zun32.h"

int main(void) {
    return zun32_open_driver(44100) ? 0 : 1;
}
```
""")
    assert failures == []


def test_files_left_outside_what_is_ignored_fail_the_page(checkout, tmp_path):
    failures, _ = run(checkout, tmp_path, "```sh\nmkdir -p out && touch out/fine left.txt\n```\n")
    assert len(failures) == 1
    assert "leaves files" in failures[0] and "left.txt" in failures[0]
    assert "out/fine" not in failures[0]


def test_a_changed_file_of_the_checkout_fails_the_page(checkout, tmp_path):
    (checkout / "notes.txt").write_text("as committed\n")
    failures, _ = run(checkout, tmp_path, "```sh\necho changed >> notes.txt\n```\n")
    assert len(failures) == 1 and " M notes.txt" in failures[0]


def test_the_files_a_block_names_are_made_first_and_not_counted_as_left(checkout, tmp_path):
    failures, _ = run(checkout, tmp_path, """
```python
import glob, soundfile
stereo = soundfile.info("in.wav")
mono = soundfile.info("mono.wav")
assert (stereo.channels, stereo.samplerate, stereo.subtype) == (2, 44100, "FLOAT")
assert (mono.channels, mono.samplerate) == (1, 44100)
assert len(glob.glob("takes/*.wav")) == 3
assert soundfile.info("out/ombrel-demo-wet.wav").channels == 2
```
""")
    assert failures == []


def test_a_name_inside_another_path_makes_nothing(checkout, tmp_path):
    failures, _ = run(checkout, tmp_path, """
```sh
echo my-in.wav out/in.wav; test ! -e in"".wav
```
""")
    assert failures == []


def test_python_blocks_import_the_built_package(checkout, tmp_path):
    failures, _ = run(checkout, tmp_path, """
```python
import ombrel
assert ombrel.parameters["time_ms"].default == 3000
```
""")
    assert failures == []


def test_the_fixture_sounds_are_not_silent(tmp_path):
    run_examples._write_wav(tmp_path / "x.wav", 48000, 1)
    samples, rate = soundfile.read(str(tmp_path / "x.wav"))
    assert rate == 48000 and 0.1 < abs(samples).max() <= 0.5
