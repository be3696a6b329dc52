"""The package's own build backend (PEP 517 and PEP 660), standard library only.

The package is a few Python files, so a wheel is a zip of them and its
metadata. pip needs nothing else to build it: "pip install bindings/python"
works offline, with pip's build isolation, and without setuptools or wheel.
"""

import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "ravkacap"
VERSION = "2.0.0.1"  # the library's, as in CMakeLists.txt
TAG = "py3-none-any"
SOURCE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(SOURCE, NAME)


def _metadata():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
        description = readme.read()
    return (f"Metadata-Version: 2.1\n"
            f"Name: {NAME}\n"
            f"Version: {VERSION}\n"
            f"Summary: Python binding (ctypes) of libravkacap, the fingerprint sensor library\n"
            f"Requires-Python: >=3.8\n"
            f"Classifier: Programming Language :: Python :: 3\n"
            f"Classifier: Operating System :: POSIX :: Linux\n"
            f"Provides-Extra: numpy\n"
            f"Requires-Dist: numpy; extra == \"numpy\"\n"
            f"Description-Content-Type: text/markdown\n"
            f"\n{description}")


def _package_files():
    # (path in the archive, path on disk), without caches, in a fixed order.
    for folder, subfolders, names in os.walk(PACKAGE):
        subfolders[:] = sorted(name for name in subfolders if name != "__pycache__")
        for name in sorted(names):
            if not name.endswith((".pyc", ".pyo")):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, SOURCE).replace(os.sep, "/"), path


def _write_wheel(wheel_directory, contents):
    """contents: (name in the wheel, bytes); adds the dist-info and RECORD."""
    dist_info = f"{NAME}-{VERSION}.dist-info"
    contents = list(contents) + [
        (f"{dist_info}/METADATA", _metadata().encode("utf-8")),
        (f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: {NAME} build_backend\n"
                                f"Root-Is-Purelib: true\nTag: {TAG}\n").encode("ascii")),
        (f"{dist_info}/top_level.txt", f"{NAME}\n".encode("ascii")),
    ]
    record = []
    for name, data in contents:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
        record.append(f"{name},sha256={digest},{len(data)}")
    record.append(f"{dist_info}/RECORD,,")
    contents.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    basename = f"{NAME}-{VERSION}-{TAG}.whl"
    # Written beside, then renamed: a failed build leaves no broken wheel.
    path = os.path.join(wheel_directory, basename)
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in contents:
            wheel.writestr(zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0)), data,
                           compress_type=zipfile.ZIP_DEFLATED)
    os.replace(path + ".part", path)
    return basename


def _read(path):
    with open(path, "rb") as file:
        return file.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_sdist = get_requires_for_build_editable = get_requires_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(name, _read(path)) for name, path in _package_files()])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # pip install -e: a .pth file puts this folder on the path.
    return _write_wheel(wheel_directory, [(f"{NAME}.pth", (SOURCE + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    top = f"{NAME}-{VERSION}"
    files = [(name, path) for name, path in _package_files()]
    files += [(name, os.path.join(SOURCE, name)) for name in ("pyproject.toml", "build_backend.py", "README.md")]
    basename = f"{top}.tar.gz"
    path = os.path.join(sdist_directory, basename)
    with tarfile.open(path + ".part", "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        def add(name, data):
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size, info.mode = len(data), 0o644
            sdist.addfile(info, io.BytesIO(data))
        for name, file in files:
            add(name, _read(file))
        add("PKG-INFO", _metadata().encode("utf-8"))
    os.replace(path + ".part", path)
    return basename
