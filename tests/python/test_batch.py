"""A corpus rendered on a Dask cluster (a LocalCluster of two worker
processes) and on a process pool: the outputs of a serial run bit for bit,
settings drawn from the seed and each file's name, a broken file reported
while the rest complete, and a run again skipping the outputs complete."""
import concurrent.futures
import os
import random
import sys

import numpy
import pytest
import soundfile

import ombrel
import ombrel.batch
from conftest import noise

distributed = pytest.importorskip("distributed")

# name: (rate, channels, subtype)
CORPUS = {"a.wav": (16000, 2, "PCM_16"), "b.wav": (22050, 1, "FLOAT"),
          "speech/c.flac": (24000, 1, "PCM_24"), "speech/deeper/d.wav": (8000, 3, "PCM_32")}


@pytest.fixture
def corpus(tmp_path):
    folder = tmp_path / "corpus"
    for k, (name, (rate, channels, subtype)) in enumerate(CORPUS.items()):
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        soundfile.write(path, noise(3000 + 1000 * k, channels, seed=k), rate, subtype=subtype)
    (folder / "broken.wav").write_bytes(b"RIFF\x10\x00\x00\x00WAVEfmt nothing more")
    (folder / "labels.txt").write_text("not audio: left alone\n")
    return folder


def outputs(folder):
    return {path.relative_to(folder).as_posix(): soundfile.read(path, dtype="int32")[0]
            for path in sorted(folder.rglob("*")) if path.is_file() and path.name[0] != "."}


def check_run(results, corpus, out):
    by_name = {os.path.relpath(r.source, corpus): r for r in results}
    assert sorted(by_name) == sorted([*CORPUS, "broken.wav"])  # labels.txt is no audio
    assert by_name["broken.wav"].status == "failed"
    assert by_name["broken.wav"].error.startswith("LibsndfileError")
    assert not (out / "broken.wav").exists()
    assert {name: by_name[name].status for name in CORPUS} == dict.fromkeys(CORPUS, "rendered")
    return by_name


def test_a_corpus_on_a_dask_cluster_is_the_serial_run_bit_for_bit(corpus, tmp_path):
    serial = check_run(ombrel.batch.render_files(corpus, tmp_path / "serial", seed=11), corpus,
                       tmp_path / "serial")
    expected = outputs(tmp_path / "serial")

    # Each file's settings come from the seed and its name, as ombrel.render
    # renders them; a 16-bit input gives a 16-bit output, dithered alike.
    dry, rate = soundfile.read(corpus / "a.wav", dtype="float32")
    wet = ombrel.render(dry, rate, dtype="int16", **serial["a.wav"].settings)
    assert numpy.array_equal(soundfile.read(tmp_path / "serial" / "a.wav", dtype="int16")[0], wet)
    assert soundfile.info(tmp_path / "serial" / "speech/c.flac").subtype == "PCM_24"
    choose = ombrel.batch.preset_settings
    assert serial["b.wav"].settings == choose(random.Random("11/b.wav"), None)
    again = ombrel.batch.plan(corpus, tmp_path / "other", seed=11)
    assert [job.settings for job in again] == [serial[os.path.relpath(job.source, corpus)].settings
                                               for job in again]

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1", scheduler_port=0,
                                  local_directory=str(tmp_path / "dask")) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(2)
        workers = client.run(os.getpid)
        assert len(set(workers.values())) == 2 and os.getpid() not in workers.values()
        check_run(ombrel.batch.render_files(corpus, tmp_path / "dask-out", executor=client,
                                            seed=11), corpus, tmp_path / "dask-out")
        assert outputs(tmp_path / "dask-out").keys() == expected.keys()
        assert all(numpy.array_equal(got, expected[name])
                   for name, got in outputs(tmp_path / "dask-out").items())
        assert any(client.run(lambda: "ombrel" in sys.modules).values())  # rendered there

        # Run again after an output went missing and a write was cut short:
        # only the missing one is rendered, the leftover is not an output.
        (tmp_path / "dask-out" / "b.wav").unlink()
        (tmp_path / "dask-out" / ".b.wav.0123.partial").write_bytes(b"cut short")
        kept = (tmp_path / "dask-out" / "a.wav").stat().st_mtime_ns
        rerun = {os.path.relpath(r.source, corpus): r.status
                 for r in ombrel.batch.render_files(corpus, tmp_path / "dask-out",
                                                    executor=client, seed=11)}
        assert rerun == {"a.wav": "skipped", "b.wav": "rendered", "speech/c.flac": "skipped",
                         "speech/deeper/d.wav": "skipped", "broken.wav": "failed"}
        assert (tmp_path / "dask-out" / "a.wav").stat().st_mtime_ns == kept
        assert numpy.array_equal(outputs(tmp_path / "dask-out")["b.wav"], expected["b.wav"])


def test_a_manifest_on_a_process_pool_with_settings_of_its_own(corpus, tmp_path):
    manifest = [corpus / name for name in ("speech/c.flac", "a.wav", "broken.wav")]

    def settings(generator, name):
        return ombrel.Settings(time_ms=generator.uniform(100, 3000), predelay_ms=0, mix=0.5)

    serial = ombrel.batch.render_files(manifest, tmp_path / "serial", settings=settings,
                                       seed="run-2", tail=0.5)
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        pooled = ombrel.batch.render_files(manifest, tmp_path / "pool", executor=pool,
                                           settings=settings, seed="run-2", tail=0.5)
    assert [r.status for r in pooled] == ["rendered", "rendered", "failed"]
    assert [r.settings for r in pooled] == [r.settings for r in serial]
    assert serial[0].settings["time_ms"] != serial[1].settings["time_ms"]
    assert outputs(tmp_path / "pool").keys() == {"speech/c.flac", "a.wav"}
    for name, got in outputs(tmp_path / "pool").items():
        assert numpy.array_equal(got, outputs(tmp_path / "serial")[name])
    # tail=0.5: half a second after the input.
    assert soundfile.info(tmp_path / "pool" / "a.wav").frames == 3000 + 8000


@pytest.mark.parametrize("frames, channels", [(1, 2), (3, 6)])
def test_a_file_of_fewer_frames_than_channels_is_rendered(tmp_path, frames, channels):
    dry = noise(frames, channels, seed=channels)
    (tmp_path / "in").mkdir()
    soundfile.write(tmp_path / "in" / "short.wav", dry, 48000, subtype="FLOAT")
    [result] = ombrel.batch.render_files(tmp_path / "in", tmp_path / "out", tail=0.01)
    assert result.status == "rendered", result.error
    wet = ombrel.render(dry, 48000, tail=0.01, channels_first=False, **result.settings)
    assert numpy.array_equal(soundfile.read(tmp_path / "out" / "short.wav",
                                            dtype="float32", always_2d=True)[0], wet)


def test_outputs_never_become_sources(corpus, tmp_path):
    # Into the sources' own folder every output would be its input: refused,
    # naming the pair, before anything is rendered.
    before = sorted(corpus.rglob("*"))
    with pytest.raises(ValueError, match=r"the output of '.*a\.wav' would be '.*a\.wav', the "
                                         r"file itself"):
        ombrel.batch.render_files(corpus, corpus)
    assert sorted(corpus.rglob("*")) == before
    with pytest.raises(ValueError, match="the file itself"):  # a manifest's, below its folder
        ombrel.batch.plan([corpus / "speech/c.flac", corpus / "a.wav"], corpus)

    # An output folder within the sources' folder: a second run takes none of
    # the first run's outputs as sources.
    first = ombrel.batch.render_files(corpus, corpus / "wet", tail=0)
    second = ombrel.batch.render_files(corpus, corpus / "wet", tail=0)
    assert [r.source for r in second] == [r.source for r in first]
    assert {r.status for r in second} == {"skipped", "failed"}  # broken.wav fails again
    assert not (corpus / "wet" / "wet").exists()


@pytest.mark.parametrize("name, error", [("a.wav", NotADirectoryError),
                                         ("missing", FileNotFoundError)])
def test_sources_that_are_no_folder_are_refused(corpus, tmp_path, name, error):
    with pytest.raises(error, match=f"sources '.*{name}' is no folder"):
        ombrel.batch.plan(corpus / name, tmp_path / "out")
