"""A corpus of audio files reverberated on a Dask cluster, or on any executor.

Each file gets settings of its own, drawn from a seed and the file's name, so
that a run is reproducible wherever its files are rendered; the outputs are
those of a serial run, bit for bit. A file that fails is reported while the
rest complete, and a run again over the same output folder skips the outputs
that are already complete (each is written whole under another name, then
moved into place).

    from dask.distributed import Client
    import ombrel.batch

    client = Client("tcp://scheduler.example.org:8786")
    results = ombrel.batch.render_files("corpus/", "wet/", executor=client, seed=7)
    failed = [r for r in results if r.status == "failed"]

The workers open the files by the paths given, so they must see the same
folders (a shared file system). Without `executor` the files are rendered one
after another in this process; `concurrent.futures.ProcessPoolExecutor()` or
any object with `submit(function, argument)` whose futures have `result()`
serves as well.
"""
import os
import pathlib
import random
import uuid
import warnings
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, List, Optional, Protocol, Sequence, Union

import ombrel

__all__ = ["FileJob", "FileResult", "Executor", "plan", "render_file", "render_files",
           "preset_settings", "failures"]

PathLike = Union[str, "os.PathLike[str]"]

#: What `settings` may be: the same for every file, or drawn for each file from
#: a random generator seeded by the run's seed and the file's name.
SettingsChoice = Union[None, ombrel.Settings,
                       Callable[[random.Random, pathlib.Path], ombrel.Settings]]


class _Future(Protocol):
    def result(self) -> Any: ...


class Executor(Protocol):
    """What runs the files: a `dask.distributed.Client`, a
    `concurrent.futures.Executor`, or anything with the same `submit`."""

    def submit(self, __function: Callable[..., Any], *args: Any, **kwargs: Any) -> _Future: ...


@dataclass(frozen=True)
class FileJob:
    """One file to render, as it travels to a worker.

    Attributes:
        source: The input file's path.
        output: Where the output goes; the folders above it are made.
        settings: time_ms, predelay_ms and mix for this file.
        tail: As in `ombrel.render`.
        stereo: As in `ombrel.render`.
    """

    source: str
    output: str
    settings: ombrel.Settings
    tail: Optional[float] = None
    stereo: bool = False


@dataclass(frozen=True)
class FileResult:
    """What became of one file.

    Attributes:
        source: The input file's path.
        output: The output file's path.
        settings: The settings it was (or would have been) rendered with.
        status: "rendered", "skipped" (the output was complete already) or
            "failed".
        error: Why it failed, else None.
        warnings: What the render said of the samples (`ombrel.SampleWarning`).
    """

    source: str
    output: str
    settings: ombrel.Settings
    status: str
    error: Optional[str] = None
    warnings: List[str] = field(default_factory=list)


# Formats the folder's files are taken in, by their name's ending: what
# libsndfile reads, and the names besides its own that files use.
_ALIASES = {"AIF": "AIFF", "AIFC": "AIFF", "OGA": "OGG", "OPUS": "OGG", "SND": "AU"}


def _audio_files(folder: pathlib.Path) -> List[pathlib.Path]:
    import soundfile  # type: ignore[import]  # no types of its own

    known = set(soundfile.available_formats())
    return sorted(path for path in folder.rglob("*") if path.is_file() and (
        _ALIASES.get(path.suffix[1:].upper(), path.suffix[1:].upper()) in known))


def _same_file(source: pathlib.Path, output: pathlib.Path) -> bool:
    try:
        return os.path.samefile(source, output)
    except OSError:  # one of them is not there (yet)
        return source.resolve() == output.resolve()


def _within(path: pathlib.Path, folder: pathlib.Path) -> bool:
    return folder.resolve() in path.resolve().parents


def preset_settings(generator: random.Random, source: pathlib.Path) -> ombrel.Settings:
    """The default choice: one of `ombrel.presets`, drawn for each file."""
    return ombrel.presets[generator.choice(sorted(ombrel.presets))].settings


def plan(sources: Union[PathLike, Iterable[PathLike]], output_folder: PathLike, *,
         settings: SettingsChoice = None, seed: Union[int, str] = 0,
         root: Optional[PathLike] = None, tail: Optional[float] = None,
         stereo: bool = False) -> List[FileJob]:
    """The jobs of a run: each file with its output path and its settings.

    Args:
        sources: A folder, whose audio files (those libsndfile reads, by their
            names) are taken at any depth, or the paths of the files: a
            manifest.
        output_folder: Where the outputs go, each at the path of its input
            below the folder or `root`, with the same name.
        settings: None draws one of `ombrel.presets` for each file; a mapping
            (`ombrel.Settings`) serves every file; a function
            `(random.Random, path) -> settings` draws them, from a generator
            seeded with `seed` and the file's path below the root, the same
            on every machine and in every run.
        seed: The run's seed.
        root: What the outputs' paths are taken below: the folder given, or
            by default the folder that holds all the files of a manifest.
        tail: As in `ombrel.render`.
        stereo: As in `ombrel.render`.

    Returns:
        The jobs, in the order of the files.

    Raises:
        NotADirectoryError, FileNotFoundError: `sources` names a file, or
            nothing, rather than a folder.
        ValueError: A file's output would be the file itself (the output
            folder is the sources' folder, or `root` makes it so), named.
    """
    outputs = pathlib.Path(output_folder)
    if isinstance(sources, (str, os.PathLike)):
        top = pathlib.Path(sources)
        if not top.is_dir():
            error = NotADirectoryError if top.exists() else FileNotFoundError
            raise error(f"sources {str(top)!r} is no folder: give a folder, or a list of files")
        files = _audio_files(top)
        base = pathlib.Path(root) if root is not None else top
    else:
        files = [pathlib.Path(source) for source in sources]
        if root is not None:
            base = pathlib.Path(root)
        elif files:
            base = pathlib.Path(os.path.commonpath([f.absolute().parent for f in files]))
        else:
            base = pathlib.Path(".")
    jobs = []
    for source in files:
        name = source.absolute().relative_to(base.absolute())
        output = outputs / name
        if _same_file(source, output):
            raise ValueError(f"the output of {str(source)!r} would be {str(output)!r}, the file "
                             "itself: choose another output folder")
        # What an earlier run wrote into an output folder within the
        # sources' folder is no source.
        if isinstance(sources, (str, os.PathLike)) and _within(source, outputs):
            continue
        if settings is None or callable(settings):
            choose = settings if callable(settings) else preset_settings
            chosen = choose(random.Random(f"{seed}/{name.as_posix()}"), name)
        else:
            chosen = settings
        jobs.append(FileJob(str(source), str(output),
                            ombrel.Settings(time_ms=float(chosen["time_ms"]),
                                            predelay_ms=float(chosen["predelay_ms"]),
                                            mix=float(chosen["mix"])), tail, stereo))
    return jobs


# The output's samples for an input's subtype: what the program writes for
# it, the same number of bits; float32 for the rest.
_DTYPES = {"PCM_16": "int16", "PCM_24": "int32", "PCM_32": "int32", "DOUBLE": "float64"}


def render_file(job: FileJob) -> FileResult:
    """Renders one file: what a worker runs.

    The output keeps the input's format and subtype (16-bit files are
    dithered as `ombrel render` writes them) and is written under another
    name in its folder, then moved into place, so that an output that exists
    is complete. Any failure is reported in the result, never raised.
    """
    import soundfile

    temporary = None
    try:
        info = soundfile.info(job.source)
        samples, rate = soundfile.read(job.source, dtype="float32", always_2d=True)
        if samples.shape[1] == 1 and not job.stereo:
            samples = samples[:, 0]
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always", ombrel.SampleWarning)
            # soundfile gives (frames, channels), however few the frames.
            wet = ombrel.render(samples, rate, tail=job.tail, stereo=job.stereo,
                                dtype=_DTYPES.get(info.subtype, "float32"),
                                channels_first=False, **job.settings)
        output = pathlib.Path(job.output)
        output.parent.mkdir(parents=True, exist_ok=True)
        temporary = output.with_name(f".{output.name}.{uuid.uuid4().hex}.partial")
        soundfile.write(temporary, wet, rate, subtype=info.subtype, format=info.format)
        os.replace(temporary, output)
        temporary = None
        return FileResult(job.source, job.output, job.settings, "rendered",
                          warnings=[str(w.message) for w in said])
    except Exception as error:  # reported, so that the other files go on
        return FileResult(job.source, job.output, job.settings, "failed",
                          f"{type(error).__name__}: {error}")
    finally:
        if temporary is not None and os.path.exists(temporary):
            os.remove(temporary)


def render_files(sources: Union[PathLike, Iterable[PathLike]], output_folder: PathLike, *,
                 executor: Optional[Executor] = None, settings: SettingsChoice = None,
                 seed: Union[int, str] = 0, root: Optional[PathLike] = None,
                 tail: Optional[float] = None, stereo: bool = False) -> List[FileResult]:
    """Renders every file of a folder or a manifest, on `executor` or here.

    The arguments but `executor` are those of `plan`. Outputs that exist are
    complete and skipped: run again after a failure or an interruption, and
    only what is missing is rendered. To render a file again with other
    settings, remove its output (or choose another folder).

    Args:
        sources: As in `plan`.
        output_folder: As in `plan`.
        executor: A `dask.distributed.Client`, a `concurrent.futures`
            executor or any `Executor`; None renders here, one file after
            another.
        settings: As in `plan`.
        seed: As in `plan`.
        root: As in `plan`.
        tail: As in `plan`.
        stereo: As in `plan`.

    Returns:
        A result for every file, in the order of the files; a worker that
        died is a failure of its file.
    """
    jobs = plan(sources, output_folder, settings=settings, seed=seed, root=root, tail=tail,
                stereo=stereo)
    results: List[Optional[FileResult]] = [None] * len(jobs)
    pending = []
    for k, job in enumerate(jobs):
        if os.path.exists(job.output):
            results[k] = FileResult(job.source, job.output, job.settings, "skipped")
        elif executor is None:
            results[k] = render_file(job)
        else:
            pending.append((k, executor.submit(render_file, job)))
    for k, future in pending:
        try:
            results[k] = future.result()
        except Exception as error:  # the worker, not the file: a lost process
            job = jobs[k]
            results[k] = FileResult(job.source, job.output, job.settings, "failed",
                                    f"{type(error).__name__}: {error}")
    return [result for result in results if result is not None]


def failures(results: Sequence[FileResult]) -> List[FileResult]:
    """The results of the files that failed."""
    return [result for result in results if result.status == "failed"]
