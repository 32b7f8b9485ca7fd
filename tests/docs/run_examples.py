#!/usr/bin/python3
"""Runs every example of the README and docs/ as a reader would.

Each page's fenced sh, python and c blocks run in order in a scratch folder of
their own: a copy of the repository's files, with `build` leading to the
build tree, under git so that what the commands leave behind shows. Before a
block runs, the files it names that a reader brings (in.wav, dry/, takes/, the
demo's out/ files, ...) are made there. A shell block runs under bash with -e
and pipefail, a python block under Debian's Python with the built package on
its path, a c block that is a complete program is compiled against the
repository's headers and the host stand-in and run. After its page, the
scratch folder must hold nothing new that .gitignore does not cover.

A block that cannot run says so in an HTML comment on the line before it:
`<!-- not run: REASON -->`, or for a piece of a C program
`<!-- excerpt: REASON -->`; the reason is required. A fenced block without a
language is refused, so that no command escapes by leaving it out.
"""
from __future__ import annotations

import argparse
import dataclasses
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
from typing import Callable, Optional

SHELL = {"sh", "bash", "shell"}
PYTHON = {"python", "py"}
C = {"c"}
MARKER = re.compile(r"^<!--\s*(not run|excerpt):\s*(.*?)\s*-->$")
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^\s`]*)")


@dataclasses.dataclass
class Block:
    page: pathlib.Path
    line: int
    language: str
    text: str
    marker: Optional[str] = None  # "not run" or "excerpt"
    reason: str = ""

    def where(self) -> str:
        return f"{self.page}:{self.line}"


class PageError(Exception):
    pass


def read_blocks(page: pathlib.Path, shown: pathlib.Path) -> list[Block]:
    """The fenced blocks of a Markdown page, with the marker before each."""
    lines = page.read_text().splitlines()
    blocks = []
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        indent, ticks, language = fence.groups()
        start = index
        body = []
        index += 1
        while index < len(lines) and not lines[index].strip().startswith(ticks):
            line = lines[index]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            index += 1
        if index == len(lines):
            raise PageError(f"{shown}:{start + 1}: a fenced block that never closes")
        index += 1
        if not language:
            raise PageError(f"{shown}:{start + 1}: a fenced block without a language "
                            "(```sh, ```python, ```c, ```text, ...)")
        block = Block(shown, start + 1, language.lower(), "\n".join(body) + "\n")
        before = start - 1
        while before >= 0 and not lines[before].strip():
            before -= 1
        marker = MARKER.match(lines[before].strip()) if before >= 0 else None
        if marker:
            block.marker, block.reason = marker.groups()
            if not block.reason:
                raise PageError(f"{block.where()}: '{block.marker}' without a reason")
        blocks.append(block)
    return blocks


# What a reader brings: the files and folders an example names and none makes.
def _write_wav(path: pathlib.Path, rate: int, channels: int, seconds: float = 1.0,
               seed: int = 1) -> None:
    import numpy
    import soundfile
    frames = int(rate * seconds)
    generator = numpy.random.default_rng(seed)
    # A few decaying noise bursts, as a take of plucks and hits would be.
    envelope = numpy.exp(-(numpy.arange(frames) % (rate // 4)) / (rate / 40.0))
    shape = (frames, channels) if channels > 1 else (frames,)
    samples = generator.uniform(-0.5, 0.5, shape) * (
        envelope[:, None] if channels > 1 else envelope)
    path.parent.mkdir(parents=True, exist_ok=True)
    soundfile.write(str(path), samples.astype("float32"), rate, subtype="FLOAT")


def _demo(scratch: pathlib.Path) -> None:
    subprocess.run([str(scratch / "build/bin/ombrel"), "demo", "out", "-q"], cwd=scratch,
                   check=True)


def _takes(folder: pathlib.Path, rate: int, channels: int) -> None:
    for n in (1, 2, 3):
        _write_wav(folder / f"take-{n}.wav", rate, channels, 0.5, n)


@dataclasses.dataclass
class Fixture:
    paths: list[str]       # what it makes, relative to the scratch folder
    named: re.Pattern      # how a block names it
    make: Callable[[pathlib.Path], None]


def _named(pattern: str) -> re.Pattern:
    # A name of its own, not the end of another path (my-in.wav, out/in.wav).
    return re.compile(r"(?<![\w/.-])" + pattern)


FIXTURES = [
    Fixture(["in.wav"], _named(r"in\.wav\b"), lambda s: _write_wav(s / "in.wav", 44100, 2)),
    Fixture(["mono.wav"], _named(r"mono\.wav\b"), lambda s: _write_wav(s / "mono.wav", 44100, 1)),
    Fixture(["dry.wav"], _named(r"dry\.wav\b"), lambda s: _write_wav(s / "dry.wav", 48000, 1)),
    Fixture(["dry"], _named(r"dry/|\"dry\""), lambda s: _takes(s / "dry", 48000, 1)),
    Fixture(["takes"], _named(r"takes/"), lambda s: _takes(s / "takes", 44100, 2)),
    Fixture(["out/ombrel-demo-dry.wav", "out/ombrel-demo-wet.wav"], re.compile(r"out/ombrel-demo-"),
            _demo),
]


def make_fixtures(block: Block, scratch: pathlib.Path, made: list[Fixture]) -> list[str]:
    """Makes what the block names that is not there yet; returns their paths."""
    paths = []
    for fixture in FIXTURES:
        if fixture not in made and fixture.named.search(block.text):
            fixture.make(scratch)
            made.append(fixture)
            paths += fixture.paths
    return paths


def git(scratch: pathlib.Path, *args: str) -> str:
    env = dict(os.environ, GIT_AUTHOR_NAME="docs", GIT_AUTHOR_EMAIL="docs@invalid",
               GIT_COMMITTER_NAME="docs", GIT_COMMITTER_EMAIL="docs@invalid")
    return subprocess.run(["git", "-C", str(scratch), *args], check=True, capture_output=True,
                          text=True, env=env).stdout


def repository_files(source: pathlib.Path) -> list[str]:
    """The files of the checkout a reader has: tracked, and new ones not ignored."""
    # Only read: a checkout of another user's is as good.
    listed = subprocess.run(["git", "-c", f"safe.directory={source}", "-C", str(source),
                             "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True).stdout
    return [name for name in listed.decode().split("\0")
            if name and (source / name).is_file()]


def make_scratch(source: pathlib.Path, build: pathlib.Path, root: pathlib.Path) -> pathlib.Path:
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="page-", dir=root))
    for name in repository_files(source):
        target = scratch / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source / name, target)
    git(scratch, "init", "-q")
    # The build tree is the reader's build/, reached through a link that git
    # would list (a link is no folder to /build*/).
    (scratch / "build").symlink_to(build)
    with open(scratch / ".git/info/exclude", "a") as exclude:
        exclude.write("/build\n")
    git(scratch, "add", "-A")
    git(scratch, "commit", "-q", "--no-verify", "-m", "the checkout")
    return scratch


def reader_environment(scratch: pathlib.Path) -> dict[str, str]:
    """The environment of a reader who has set nothing of Ombrel's."""
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("OMBREL_", "LADSPA_", "LV2_", "PYTHON", "PKG_CONFIG"))}
    env["PWD"] = str(scratch)
    return env


def run_block(block: Block, scratch: pathlib.Path, work: pathlib.Path,
              build: pathlib.Path) -> subprocess.CompletedProcess:
    env = reader_environment(scratch)
    if block.language in SHELL:
        command = ["bash", "-e", "-o", "pipefail", "-c", block.text]
    elif block.language in PYTHON:
        script = work / f"block-{block.line}.py"
        script.write_text(block.text)
        env["PYTHONPATH"] = str(scratch / "build/python")
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        command = ["/usr/bin/python3", str(script)]
    else:
        program = work / f"block-{block.line}"
        code = work / f"block-{block.line}.c"
        code.write_text(block.text)
        compiled = subprocess.run(
            ["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-I", str(scratch), str(code),
             "-L", str(build / "bin"), f"-Wl,-rpath,{build / 'bin'}", "-lzun32", "-ldl",
             "-o", str(program)], capture_output=True, text=True)
        if compiled.returncode != 0:
            return compiled
        command = [str(program)]
    return subprocess.run(command, cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)


def runnable(block: Block) -> bool:
    return block.language in SHELL | PYTHON | C and block.marker is None


def check_block(block: Block) -> Optional[str]:
    """Why a block may not stand as it is, or None."""
    if block.marker == "excerpt" and block.language not in C:
        return f"{block.where()}: 'excerpt' is for pieces of C programs; say 'not run: REASON'"
    if block.language in C and block.marker is None and not re.search(r"\bint\s+main\s*\(",
                                                                      block.text):
        return (f"{block.where()}: a C block that is no complete program (no main): "
                "make it one, or mark it '<!-- excerpt: REASON -->'")
    return None


def run_page(page: pathlib.Path, shown: pathlib.Path, source: pathlib.Path,
             build: pathlib.Path, root: pathlib.Path, log: Callable[[str], None]) -> list[str]:
    """Runs one page's blocks; returns what failed."""
    try:
        blocks = read_blocks(page, shown)
    except PageError as error:
        return [str(error)]
    failures = [problem for problem in map(check_block, blocks) if problem]
    if failures:
        return failures
    to_run = [block for block in blocks if runnable(block)]
    for block in blocks:
        if block.marker:
            log(f"{block.where()}: {block.language}, {block.marker}: {block.reason}")
    if not to_run:
        return []
    scratch = make_scratch(source, build, root)
    work = pathlib.Path(tempfile.mkdtemp(prefix="blocks-", dir=root))
    made: list[Fixture] = []
    for block in to_run:
        fixtures = make_fixtures(block, scratch, made)
        if fixtures:
            # The reader's own files: what a command does to them shows too.
            git(scratch, "add", "-f", "--", *fixtures)
            git(scratch, "commit", "-q", "--no-verify", "-m", "the reader's files")
        result = run_block(block, scratch, work, build)
        if result.returncode != 0:
            failures.append(f"{block.where()}: {block.language} block failed "
                            f"(exit status {result.returncode}):\n{block.text}"
                            f"--- stdout\n{result.stdout}--- stderr\n{result.stderr}")
            return failures
        log(f"{block.where()}: {block.language}, ran")
    left = git(scratch, "status", "--porcelain", "--untracked-files=all").rstrip()
    if left:
        failures.append(f"{shown}: following the page leaves files that .gitignore does not "
                        f"cover, or changes the checkout's own:\n{left}")
    return failures


def pages_of(source: pathlib.Path) -> list[pathlib.Path]:
    return [source / "README.md"] + sorted((source / "docs").rglob("*.md"))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=pathlib.Path, required=True, help="the repository's top")
    parser.add_argument("--build", type=pathlib.Path, required=True, help="the build tree")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders")
    parser.add_argument("pages", nargs="*", type=pathlib.Path,
                        help="pages to run (default: README.md and every page of docs/)")
    args = parser.parse_args()
    source = args.source.resolve()
    build = args.build.resolve()
    pages = [page.resolve() for page in args.pages] or pages_of(source)

    root = pathlib.Path(tempfile.mkdtemp(prefix="ombrel-examples-"))
    failures = []
    try:
        for page in pages:
            shown = page.relative_to(source) if page.is_relative_to(source) else page
            failures += run_page(page, shown, source, build, root,
                                 lambda line: print(line, flush=True))
    finally:
        if args.keep:
            print(f"scratch folders kept in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
