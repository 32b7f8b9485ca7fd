"""Several threads, each with its own Reverb, at once: the same samples as one
thread alone. The GIL is released while a Reverb runs and no lock keeps two
Reverb objects apart, so their instances and buffers must share nothing."""
import threading

import numpy

import ombrel
from conftest import noise


def run_in_chunks(reverb, samples, chunk):
    return numpy.concatenate([reverb.process(samples[i:i + chunk])
                              for i in range(0, len(samples), chunk)])


def test_threads_with_their_own_reverbs_give_what_one_thread_gives():
    jobs = [(noise(48000, channels, seed=k), 48000 if k % 2 else 44100, stereo, chunk)
            for k, (channels, stereo, chunk) in enumerate(
                [(None, False, 5000), (2, False, 7000), (None, True, 3000), (3, False, 16384),
                 (None, False, 100000), (1, True, 2500)])]
    expected = [run_in_chunks(ombrel.Reverb(rate, stereo=stereo), samples, chunk)
                for samples, rate, stereo, chunk in jobs]

    results = [None] * len(jobs)
    start = threading.Barrier(len(jobs))

    def work(k):
        samples, rate, stereo, chunk = jobs[k]
        reverb = ombrel.Reverb(rate, stereo=stereo)
        start.wait()
        results[k] = [run_in_chunks(reverb, samples, chunk) for _ in range(3)]
        reverb.time_ms = 1000  # a setting changed while the others run

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(jobs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for k, runs in enumerate(results):
        # The first run equals one thread's; the later ones went on ringing.
        assert numpy.array_equal(runs[0], expected[k]), k
        assert not numpy.array_equal(runs[1], expected[k]), k


def test_two_threads_on_one_reverb_take_turns():
    samples = noise(20000, seed=4)
    reverb = ombrel.Reverb(48000)
    outputs = []

    def work():
        for _ in range(20):
            outputs.append(reverb.process(samples))

    threads = [threading.Thread(target=work) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # Whatever the order, the calls did not interleave: one call's output is
    # one of the 40 successive blocks of a single run.
    reference = ombrel.Reverb(48000)
    sequence = [reference.process(samples) for _ in range(40)]
    assert sorted(map(bytes, outputs)) == sorted(map(bytes, sequence))
