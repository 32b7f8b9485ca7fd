"""Types and help as an IDE and mypy see them: the docs' Python examples pass
mypy against the package's stubs, the stubs still catch a misused call, and
help() shows real signatures and short errors."""
import inspect
import os
import pathlib
import pydoc
import re
import subprocess
import sys

import numpy
import pytest

import ombrel

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "docs" / "python.md", ROOT / "README.md"]

# Kept as mypy knows them, without reading those large packages: their own
# types are theirs to check.
MYPY_CONFIG = """[mypy]
check_untyped_defs = True
ignore_missing_imports = True
[mypy-torch.*,torchaudio.*,dask.*,distributed.*]
follow_imports = skip
"""


def python_blocks(page):
    return re.findall(r"^```python\n(.*?)^```", page.read_text(), re.M | re.S)


def mypy(tmp_path, arguments, config=MYPY_CONFIG):
    (tmp_path / "mypy.ini").write_text(config)
    environment = dict(os.environ, MYPYPATH=os.path.dirname(os.path.dirname(ombrel.__file__)))
    return subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(tmp_path / "mypy.ini"),
                           "--cache-dir", str(tmp_path / "cache"), *map(str, arguments)],
                          capture_output=True, text=True, env=environment)


def test_the_stubs_and_the_corpus_runner_pass_mypy_strict(tmp_path):
    result = mypy(tmp_path, ["--strict", "-p", "ombrel"], config="[mypy]\n")
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_docs_examples_and_the_stubs_pass_mypy(tmp_path):
    files = []
    for page in PAGES:
        for k, block in enumerate(python_blocks(page)):
            files.append(tmp_path / f"{page.stem.lower()}_{k}.py")
            files[-1].write_text(block)
    assert files, "no Python example found in the docs"
    idioms = tmp_path / "idioms.py"
    idioms.write_text(
        "import numpy, ombrel\n"
        "reverb = ombrel.Reverb(48000, **ombrel.presets['hall'].settings)\n"
        "settings: ombrel.Settings = ombrel.presets['hall'].settings\n"
        "wet: numpy.ndarray = ombrel.render(numpy.zeros(4, 'f'), 48000, **settings)\n"
        "streamed: numpy.ndarray = reverb(numpy.zeros(4, 'f'), 48000)\n"
        "response: numpy.ndarray = ombrel.impulse(48000).response\n")
    result = mypy(tmp_path, [*files, idioms])
    assert result.returncode == 0, result.stdout + result.stderr

    # The stubs are read: a misused call is caught.
    misuse = tmp_path / "misuse.py"
    misuse.write_text("import numpy, ombrel\n"
                      "ombrel.render(numpy.zeros(4, 'f'), 48000, room_size=0.5)\n"
                      "ombrel.Reverb(48000).mix = 'wet'\n")
    result = mypy(tmp_path, [misuse])
    assert "misuse.py:2: error: No overload variant of \"render\"" in result.stdout, result.stdout
    assert "misuse.py:3: error: Incompatible types in assignment" in result.stdout, result.stdout


@pytest.mark.parametrize("function", [ombrel.render, ombrel.impulse, ombrel.Reverb,
                                      ombrel.Reverb.process, ombrel.Reverb.__call__,
                                      ombrel.Reverb.tail])
def test_help_shows_names_types_and_the_tables_defaults(function):
    signature = inspect.signature(function)
    for name, parameter in signature.parameters.items():
        if name != "self":
            assert parameter.annotation is not inspect.Parameter.empty, name
            assert parameter.annotation is not object, name
    if "time_ms" in signature.parameters:
        assert signature.parameters["time_ms"].default == ombrel.parameters["time_ms"].default
    text = pydoc.render_doc(function, renderer=pydoc.plaintext)
    for junk in ("PyCapsule", "ForwardRef", ": object", "pybind11"):
        assert junk not in text


def test_the_package_help_has_no_binding_junk():
    text = pydoc.render_doc(ombrel, renderer=pydoc.plaintext)
    for junk in ("PyCapsule", "ForwardRef", "pybind11"):
        assert junk not in text


@pytest.mark.parametrize("call", [
    lambda: ombrel.render(numpy.zeros(100000, numpy.float32), 48000, room_size=0.5),
    lambda: ombrel.Reverb(48000, room_size=0.5),
    lambda: ombrel.Reverb(48000).process(numpy.zeros(100000, numpy.float32), room_size=0.5),
])
def test_a_misspelled_keyword_is_a_short_type_error_naming_it(call):
    with pytest.raises(TypeError) as raised:
        call()
    message = str(raised.value)
    assert "room_size" in message and len(message) < 100, message
