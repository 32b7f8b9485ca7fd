#!/usr/bin/python3
"""Builds the documentation site from docs/ and the README.

The pages are staged first: docs/'s pages and pictures as they are, the
README as the front page (its links into docs/ made relative to the site),
and every `<!-- generated: NAME -->` line replaced by what the build makes of
NAME (the parameters and presets from `ombrel info --json`, the manual page).
mkdocs then builds the stage with --strict, so that a missing page or a broken
link fails, and the built site is checked for links to anchors that no page
holds, which mkdocs does not check.
"""
from __future__ import annotations

import argparse
import html.parser
import json
import os
import pathlib
import posixpath
import re
import shutil
import subprocess
import sys
import urllib.parse

PICTURE_SUFFIXES = {".png", ".svg", ".jpg", ".jpeg", ".gif"}
MARKER = re.compile(r"^<!-- generated: ([a-z ]+) -->$", re.M)


def number(value: float) -> str:
    """A table's value as the program prints it: no trailing zeros."""
    return f"{value:g}"


def parameter_tables(info: dict) -> str:
    rows = ["| parameter | unit | default | range | token |", "|---|---|---|---|---|"]
    for p in info["parameters"]:
        unit = p["unit"] or "share"
        rows.append(f'| {p["name"]} | {unit} | {number(p["default"])} | '
                    f'{number(p["min"])} to {number(p["max"])} | {p["token"]} |')
    return "\n".join(rows)


def preset_table(info: dict) -> str:
    names = [p["name"] for p in info["parameters"]]
    rows = ["| preset | label | " + " | ".join(names) + " |",
            "|---|---|" + "---|" * len(names)]
    for preset in info["presets"]:
        values = " | ".join(number(preset["values"][name]) for name in names)
        rows.append(f'| `{preset["name"]}` | {preset["label"]} | {values} |')
    return "\n".join(rows)


def manual_page(page: pathlib.Path) -> str:
    """The manual page as man formats it for a terminal of 80 columns."""
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    text = subprocess.run(["man", "--no-hyphenation", "--no-justification", "-l", str(page)],
                          check=True, capture_output=True, text=True, env=env).stdout
    plain = subprocess.run(["col", "-b", "-x"], input=text, check=True, capture_output=True,
                           text=True).stdout
    return "```text\n" + plain.strip("\n") + "\n```"


def front_page(readme: str) -> str:
    """The README with its links into docs/ made relative to the site."""
    return re.sub(r"\]\(docs/", "](", readme)


def fill_markers(text: str, generated: dict[str, str], where: str) -> str:
    def replace(match: re.Match) -> str:
        name = match.group(1)
        if name not in generated:
            raise SystemExit(f"{where}: nothing is generated for '{name}' "
                             f"(known: {', '.join(sorted(generated))})")
        return generated[name]
    return MARKER.sub(replace, text)


def stage_pages(source: pathlib.Path, stage: pathlib.Path, generated: dict[str, str]) -> None:
    if stage.exists():
        shutil.rmtree(stage)
    docs = source / "docs"
    for path in sorted(docs.rglob("*")):
        relative = path.relative_to(docs)
        if not path.is_file() or relative.parts[0].startswith("."):
            continue
        if path.suffix == ".md":
            target = stage / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(fill_markers(path.read_text(), generated, f"docs/{relative}"))
        elif path.suffix in PICTURE_SUFFIXES:
            target = stage / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, target)
    (stage / "index.md").write_text(front_page((source / "README.md").read_text()))


class _Links(html.parser.HTMLParser):
    def __init__(self) -> None:
        super().__init__()
        self.ids: set[str] = set()
        self.hrefs: list[str] = []

    def handle_starttag(self, tag: str, attrs: list) -> None:
        for name, value in attrs:
            if name in ("id", "name") and value:
                self.ids.add(value)
            elif name == "href" and value and tag == "a":
                self.hrefs.append(value)


def broken_anchors(site: pathlib.Path) -> list[str]:
    """Links within the site to a page's anchor that the page does not hold."""
    pages = {}
    for page in site.rglob("*.html"):
        parser = _Links()
        parser.feed(page.read_text(errors="replace"))
        pages[page.relative_to(site).as_posix()] = parser
    broken = []
    for name, parser in sorted(pages.items()):
        for href in parser.hrefs:
            url = urllib.parse.urlsplit(href)
            if url.scheme or url.netloc or not url.fragment:
                continue
            target = name if not url.path else posixpath.normpath(
                posixpath.join(posixpath.dirname(name), url.path))
            if target.endswith("/"):
                target += "index.html"
            anchor = urllib.parse.unquote(url.fragment)
            if target in pages and anchor not in pages[target].ids:
                broken.append(f"{name}: {href} (no '#{anchor}' in {target})")
    return broken


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=pathlib.Path, required=True, help="the repository's top")
    parser.add_argument("--stage", type=pathlib.Path, required=True, help="where pages are staged")
    parser.add_argument("--site", type=pathlib.Path, required=True, help="where the site goes")
    parser.add_argument("--program", required=True, help="the ombrel program")
    parser.add_argument("--manual", type=pathlib.Path, required=True, help="ombrel.1")
    parser.add_argument("--python", type=pathlib.Path, required=True,
                        help="the folder that holds the built package ombrel")
    parser.add_argument("--mkdocs", default="mkdocs")
    args = parser.parse_args()

    info = json.loads(subprocess.run([args.program, "info", "--json"], check=True,
                                     capture_output=True, text=True).stdout)
    generated = {
        "parameters": parameter_tables(info),
        "presets": preset_table(info),
        "manual page": manual_page(args.manual),
    }
    stage_pages(args.source.resolve(), args.stage.resolve(), generated)

    # Built beside its place and moved there once every check has passed, so
    # that a site with a fault is never installed.
    site = args.site.resolve()
    partial = site.with_name(site.name + ".partial")
    # (Debian's jinja2 warns of its own escapes: not the pages' concern.)
    env = dict(os.environ, PYTHONWARNINGS="ignore::DeprecationWarning",
               OMBREL_DOCS_STAGE=str(args.stage.resolve()),
               OMBREL_DOCS_SITE=str(partial),
               OMBREL_DOCS_PYTHON=str(args.python.resolve()))
    # The package's module loads the filter beside the host stand-in it
    # links, so mkdocstrings can inspect it in place.
    built = subprocess.run([args.mkdocs, "build", "--strict", "--config-file",
                            str(args.source / "docs" / "mkdocs.yml")], env=env)
    if built.returncode != 0:
        return built.returncode
    # A sitemap is for crawlers of a site served on the web; its gzip
    # copy carries the build's time, which a package must not.
    for sitemap in ("sitemap.xml", "sitemap.xml.gz"):
        (partial / sitemap).unlink(missing_ok=True)
    broken = broken_anchors(partial)
    if broken:
        print("links to anchors that do not exist:\n  " + "\n  ".join(broken), file=sys.stderr)
        return 1
    if site.exists():
        shutil.rmtree(site)
    partial.rename(site)
    return 0


if __name__ == "__main__":
    sys.exit(main())
