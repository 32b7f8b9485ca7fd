"""The site's builder: the generated tables, the front page's links, and the
faults that must fail a build (a missing page, a broken link or anchor, an
unknown generated name) without leaving a site in place."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

TOP = pathlib.Path(__file__).parents[2]
sys.path.insert(0, str(TOP / "docs"))
import build_site  # noqa: E402

BUILD = pathlib.Path(os.environ.get("OMBREL_BUILD", TOP / "build"))


def program_info():
    return json.loads(subprocess.run([str(BUILD / "bin/ombrel"), "info", "--json"], check=True,
                                     capture_output=True, text=True).stdout)


def test_the_tables_come_from_the_program_row_for_row():
    info = program_info()
    parameters = build_site.parameter_tables(info).splitlines()
    presets = build_site.preset_table(info).splitlines()
    assert parameters[2:] == [
        f'| {p["name"]} | {p["unit"] or "share"} | {p["default"]:g} | {p["min"]:g} to {p["max"]:g} '
        f'| {p["token"]} |' for p in info["parameters"]]
    assert len(presets) == 2 + len(info["presets"])
    hall = next(line for line in presets if line.startswith("| `hall` |"))
    assert hall == "| `hall` | Concert Hall | 2400 | 22 | 0.3 |"


def test_the_front_page_links_into_the_site():
    page = build_site.front_page("[a](docs/program.md) ![b](docs/images/decay.png) [c](docsx.md)")
    assert page == "[a](program.md) ![b](images/decay.png) [c](docsx.md)"


def test_an_unknown_generated_name_stops_the_build():
    with pytest.raises(SystemExit, match="nothing is generated for 'parametres'"):
        build_site.fill_markers("<!-- generated: parametres -->\n", {"parameters": "x"}, "p.md")


def test_anchors_are_checked_within_and_across_pages(tmp_path):
    (tmp_path / "dev").mkdir()
    (tmp_path / "a.html").write_text(
        '<h2 id="here">x</h2><a href="#here">ok</a><a href="#gone">no</a>'
        '<a href="dev/b.html#there">ok</a><a href="dev/b.html#lost">no</a>'
        '<a href="https://example.org/#x">outside</a>')
    (tmp_path / "dev/b.html").write_text('<p id="there"></p><a href="../a.html#here">ok</a>')
    assert build_site.broken_anchors(tmp_path) == [
        "a.html: #gone (no '#gone' in a.html)",
        "a.html: dev/b.html#lost (no '#lost' in dev/b.html)",
    ]


def build(source, tmp_path):
    return subprocess.run(
        [sys.executable, str(TOP / "docs/build_site.py"), "--source", str(source),
         "--stage", str(tmp_path / "stage"), "--site", str(tmp_path / "site"),
         "--program", str(BUILD / "bin/ombrel"), "--manual", str(BUILD / "packaging/ombrel.1"),
         "--python", str(BUILD / "python"), "--mkdocs", os.environ.get("OMBREL_MKDOCS", "mkdocs")],
        capture_output=True, text=True)


@pytest.fixture
def source(tmp_path):
    """The pages and the README as they are, to plant faults in."""
    top = tmp_path / "source"
    shutil.copytree(TOP / "docs", top / "docs", ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(TOP / "README.md", top)
    return top


def test_the_pages_as_they_are_build(source, tmp_path):
    built = build(source, tmp_path)
    assert built.returncode == 0, built.stderr
    assert (tmp_path / "site/index.html").is_file()
    parameters = (tmp_path / "site/parameters.html").read_text()
    assert "Reverb PreDelay" in parameters and "Concert Hall" in parameters
    assert "SEVERAL INPUTS" in (tmp_path / "site/manual.html").read_text()
    assert 'id="ombrel.render"' in (tmp_path / "site/python-api.html").read_text()


@pytest.mark.parametrize("page, planted, said", [
    ("docs/program.md", "[gone](nowhere.md)", "nowhere.md"),
    ("README.md", "![gone](docs/images/none.png)", "images/none.png"),
    ("docs/plugins.md", "[gone](program.md#no-such-section)", "#no-such-section"),
])
def test_a_broken_link_fails_and_leaves_no_site(source, tmp_path, page, planted, said):
    (tmp_path / "site").mkdir()
    (tmp_path / "site/index.html").write_text("the site before")
    with open(source / page, "a") as file:
        file.write(f"\n{planted}\n")
    built = build(source, tmp_path)
    assert built.returncode != 0
    assert said in built.stdout + built.stderr
    assert (tmp_path / "site/index.html").read_text() == "the site before"


def test_a_page_missing_from_the_nav_fails(source, tmp_path):
    (source / "docs/manual.md").unlink()
    built = build(source, tmp_path)
    assert built.returncode != 0 and "manual.md" in built.stdout + built.stderr
