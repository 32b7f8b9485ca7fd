"""A host of the filter of its own, through the host stand-in by ctypes, with
nothing of the package or the program: the reference for parameter changes
between blocks. Run as a program, in a process of its own:

    direct_host.py LIBZUN32 FILTER RATE INPUT.npy SCHEDULE.json OUTPUT.npy

INPUT holds mono float32 frames; SCHEDULE is a list of [frames, time_ms,
predelay_ms, mix]: each block's settings, set before it.
"""
import ctypes
import json
import sys

import numpy

ENTRY_PREFERENCE = 2
ZUN_FORMAT_FLOAT32 = 1


class Provider(ctypes.Structure):
    _fields_ = [("library", ctypes.c_void_p), ("handle", ctypes.c_size_t)]


class Services(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in (
        "query_attribute", "startup", "error", "shutdown", "open_driver", "close_driver",
        "premix_process", "postmix_process", "set_provider_preference", "open_sample",
        "close_sample", "sample_process", "sample_attribute", "set_sample_preference")]


class Sample(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("channels", ctypes.c_int32),
                ("frames", ctypes.c_void_p), ("frame_count", ctypes.c_size_t),
                ("position", ctypes.c_size_t), ("volume", ctypes.c_float)]


def main(stand_in, module, rate, input_path, schedule_path, output_path):
    zun = ctypes.CDLL(stand_in)
    zun.zun32_open_driver.restype = ctypes.c_size_t
    zun.zun32_process_block.restype = ctypes.c_size_t
    zun.zun32_process_block.argtypes = [ctypes.POINTER(Services), ctypes.c_void_p,
                                        ctypes.POINTER(Sample), ctypes.c_void_p, ctypes.c_size_t,
                                        ctypes.c_uint32]
    provider, services = Provider(), Services()
    assert zun.zun32_load_provider(module.encode(), ctypes.byref(provider)) == 0
    assert zun.zun32_find_filter_services(ctypes.c_size_t(provider.handle),
                                          ctypes.byref(services)) == 0
    tokens = []
    for name in (b"Reverb Time", b"Reverb PreDelay", b"Reverb Mix"):
        token = ctypes.c_int32()
        assert zun.zun32_find_token(ctypes.c_size_t(provider.handle), name, ENTRY_PREFERENCE,
                                    ctypes.byref(token)) == 0
        tokens.append(token.value)
    open_driver = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t,
                                   ctypes.c_size_t)(services.open_driver)
    open_sample = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p,
                                   ctypes.c_size_t)(services.open_sample)
    set_preference = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p, ctypes.c_int32,
                                      ctypes.POINTER(ctypes.c_float))(services.set_sample_preference)
    ctypes.CFUNCTYPE(ctypes.c_int32)(services.startup)()
    driver = open_driver(zun.zun32_open_driver(rate), 0, 0)
    instance = open_sample(driver, 0)

    samples = numpy.load(input_path).astype(numpy.float32)
    output = numpy.zeros(samples.shape[0], numpy.int32)
    done = 0
    for frames, *settings in json.load(open(schedule_path)):
        for token, value in zip(tokens, settings):
            set_preference(instance, token, ctypes.byref(ctypes.c_float(value)))
        for start in range(done, done + frames, 16384):
            count = min(16384, done + frames - start)
            block = numpy.ascontiguousarray(samples[start:start + count])
            sample = Sample(ZUN_FORMAT_FLOAT32, 1, block.ctypes.data, count, 0, 1.0)
            accum = numpy.zeros(count, numpy.int32)
            assert zun.zun32_process_block(ctypes.byref(services), instance,
                                           ctypes.byref(sample), accum.ctypes.data, count,
                                           0) == count
            output[start:start + count] = accum
        done += frames
    # A value's share of full scale: value / 2^23 rounded once to single precision.
    numpy.save(output_path, (output / 2.0**23).astype(numpy.float32))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), *sys.argv[4:])
