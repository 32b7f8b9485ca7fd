#!/usr/bin/env python3
"""The bytes of a WAV file's data chunk, its samples as they lie: written to a
file, or compared with another WAV file's.

    wav_data.py WAV RAW          writes the data chunk of WAV to RAW
    wav_data.py --same WAV WAV   exits 0 when both hold the same samples
"""
import struct
import sys


def data_chunk(path):
    raw = open(path, "rb").read()
    at = 12
    while at + 8 <= len(raw):
        name, size = struct.unpack_from("<4sI", raw, at)
        if name == b"data":
            return raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit(f"{path}: no data chunk")


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "--same":
        return 0 if data_chunk(arguments[1]) == data_chunk(arguments[2]) else 1
    if len(arguments) == 2:
        open(arguments[1], "wb").write(data_chunk(arguments[0]))
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
