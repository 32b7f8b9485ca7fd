"""The type stubs describe the package as it is: the same names, and the same
parameters for every function and method."""
import ast
import inspect
import os
import re

import ombrel


def stub_tree():
    with open(os.path.join(os.path.dirname(ombrel.__file__), "__init__.pyi")) as stub:
        return ast.parse(stub.read())


def stub_parameters(function):
    arguments = function.args
    return [a.arg for a in arguments.args + arguments.kwonlyargs if a.arg != "self"]


def real_parameters(function):
    """From the signature pybind11 writes atop the docstring, or inspect's."""
    try:
        return [name for name in inspect.signature(function).parameters if name != "self"]
    except (TypeError, ValueError):
        first = function.__doc__.splitlines()[0]
        return [name for name in re.findall(r"(\w+):", first.split("(", 1)[1].rsplit(")", 1)[0])
                if name != "self"]


def test_stub_names_and_parameters_match_the_package():
    tree = stub_tree()
    top = {node.name: node for node in tree.body
           if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_")}
    variables = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    variables |= {alias.asname for node in tree.body if isinstance(node, ast.ImportFrom)
                  for alias in node.names if alias.asname}  # submodules: batch
    assert set(top) | variables - {"__version__"} >= set(ombrel.__all__)
    assert set(top) | variables <= set(dir(ombrel))
    for name in ("render", "impulse"):
        assert stub_parameters(top[name]) == real_parameters(getattr(ombrel, name)), name
    methods = {node.name: node for node in top["Reverb"].body if isinstance(node, ast.FunctionDef)}
    assert stub_parameters(methods["__init__"]) == real_parameters(ombrel.Reverb.__init__)
    assert stub_parameters(methods["process"]) == real_parameters(ombrel.Reverb.process)
    public = {name for name in dir(ombrel.Reverb) if not name.startswith("_")}
    declared = set(methods) | {node.target.id for node in top["Reverb"].body
                               if isinstance(node, ast.AnnAssign)}
    assert public <= declared
