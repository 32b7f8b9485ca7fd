"""The parameters and presets are the filter's tables, as `ombrel info` shows
them: the same names, units, defaults, ranges and presets."""
import re
import subprocess

import ombrel
from conftest import program


def test_parameters_and_presets_are_those_the_program_shows():
    info = subprocess.run([program(), "info"], capture_output=True, text=True,
                          check=True).stdout
    rows = re.findall(r"^  (Reverb \w+)\s+(\w+)\s+(\S+)\s+(\S+) to (\S+)$", info, re.M)
    assert [(p.name, p.unit, p.default, p.lower, p.upper) for p in ombrel.parameters.values()] == \
        [(name, unit, float(default), float(lower), float(upper))
         for name, unit, default, lower, upper in rows]
    assert ombrel.parameters["mix"].unit == "share"
    presets = re.findall(r"^  ([a-z-]+)\s+(\S.*?\S)\s+(\S+)\s+(\S+)\s+(\S+)$",
                         info.split("presets")[1], re.M)
    assert [(key, p.label, p.time_ms, p.predelay_ms, p.mix) for key, p in ombrel.presets.items()] \
        == [(key, label, float(a), float(b), float(c)) for key, label, a, b, c in presets[1:]]
    assert ombrel.Reverb(48000, **ombrel.presets["hall"].settings).time_ms == 2400
