"""ombrel.impulse against `ombrel impulse --json`: the same response and figures."""
import numpy
import pytest

import ombrel
from conftest import program_impulse


@pytest.mark.parametrize("rate, settings", [
    (48000, {}),
    (22050, {"time_ms": 1500, "predelay_ms": 20, "mix": 0.4}),
    (8000, {"time_ms": 90}),
    (44100, {"mix": 0}),  # no reverberated part: nothing to measure
])
def test_impulse_equals_the_program(rate, settings, tmp_path):
    flags = {"time_ms": "--time", "predelay_ms": "--predelay", "mix": "--mix"}
    report, response = program_impulse(
        tmp_path, rate, *[part for key, value in settings.items() for part in (flags[key], value)])
    got = ombrel.impulse(rate, **settings)
    assert numpy.array_equal(got.response, response)
    assert got.rate == report["rate_hz"] and len(got.response) == report["frames"]
    for name, key in (("time_ms", "reverb_time_ms"), ("predelay_ms", "predelay_ms"),
                      ("mix", "mix")):
        assert numpy.float32(getattr(got, name)) == numpy.float32(report[key])
    for name in ("first_arrival_ms", "edt_ms", "t20_ms", "t30_ms"):
        assert getattr(got, name) == report[name], name
    if settings.get("mix") == 0:
        assert got.edt_ms is None and got.first_arrival_ms is None and len(got.edc_db) == 0
    else:
        assert got.edc_db[0] == 0 and got.edc_db[-1] < -35
