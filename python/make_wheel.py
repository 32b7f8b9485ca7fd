#!/usr/bin/python3
"""Packs the installed Python package into a wheel that pip installs.

    make_wheel.py PREFIX VERSION LICENSE OUTPUT_FOLDER

PREFIX is an install tree (`cmake --install BUILD --prefix PREFIX`): the
package from PREFIX/lib/python3/dist-packages/ombrel goes in as it is, with
the host stand-in from the library folder (lib/<multiarch>) beside its
module, which finds it there by its run path ($ORIGIN). Prints the wheel's
path.
"""
import base64
import glob
import hashlib
import os
import sys
import sysconfig
import zipfile


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def main(prefix, version, license_path, output_folder):
    package = os.path.join(prefix, "lib", "python3", "dist-packages", "ombrel")
    files = {f"ombrel/{name}": os.path.join(package, name) for name in sorted(os.listdir(package))
             if not name.startswith("__pycache__")}
    # The stand-in by its SONAME, from the library folder (lib/<multiarch>).
    stand_ins = glob.glob(os.path.join(prefix, "lib", "*", "libzun32.so.0")) + \
        glob.glob(os.path.join(prefix, "lib", "libzun32.so.0"))
    if len(stand_ins) != 1:
        sys.exit(f"make_wheel.py: {len(stand_ins)} libzun32.so.0 under {prefix}/lib")
    files["ombrel/libzun32.so.0"] = stand_ins[0]

    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    tag = f"{python}-{python}-{platform}"
    info = f"ombrel-{version}.dist-info"
    metadata = (f"Metadata-Version: 2.1\nName: ombrel\nVersion: {version}\n"
                "Summary: The Ombrel reverberation filter for numpy arrays\n"
                "License: MIT\n"
                f"Requires-Python: =={sys.version_info.major}.{sys.version_info.minor}.*\n"
                "Requires-Dist: numpy\n")
    wheel = (f"Wheel-Version: 1.0\nGenerator: ombrel make_wheel.py\nRoot-Is-Purelib: false\n"
             f"Tag: {tag}\n")
    contents = {path: open(source, "rb").read() for path, source in files.items()}
    contents[f"{info}/METADATA"] = metadata.encode()
    contents[f"{info}/WHEEL"] = wheel.encode()
    contents[f"{info}/LICENSE"] = open(license_path, "rb").read()
    record = "".join(f"{path},{digest(data)},{len(data)}\n" for path, data in contents.items())
    contents[f"{info}/RECORD"] = (record + f"{info}/RECORD,,\n").encode()

    target = os.path.join(output_folder, f"ombrel-{version}-{tag}.whl")
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in contents.items():
            entry = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            executable = path.endswith(".so")
            entry.external_attr = (0o755 if executable else 0o644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    print(target)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
