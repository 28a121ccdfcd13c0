"""The build backend of the Python package kelo (pyproject.toml).

It builds the CMake target kelo_python (the module kelo._kelo with the
project's libraries linked in) and packs the package folder that the build
makes, build/python/kelo/, with its metadata build/python/kelo-*.dist-info/
into a wheel.  It imports nothing beyond the standard library and asks the
installer for no packages (get_requires_for_build_wheel gives none), so
that pip's build isolation has nothing to fetch.

The build tree is a new temporary folder, removed afterwards, unless the
config setting build-dir names one:

    python3 -m build --wheel -C build-dir=build

A build tree that is configured already is built as it is (the target
kelo_python only), without configuring it again; a new one is configured
for the interpreter that runs the backend, without tests.
"""
import base64
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

__all__ = ["build_wheel", "get_requires_for_build_wheel", "prepare_metadata_for_build_wheel"]

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    """The metadata the build makes, without building: python/METADATA.in
    with the project's version, so that pip builds only once."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    version = re.search(r"project\(kelo_filter VERSION ([0-9.]+)", text).group(1)
    dist_info = pathlib.Path(metadata_directory) / f"kelo-{version}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    metadata = (SOURCE / "python" / "METADATA.in").read_text()
    (dist_info / "METADATA").write_text(metadata.replace("@PROJECT_VERSION@", version))
    return dist_info.name


def _run(args):
    # The build's output goes to standard error: pip and build show it,
    # and standard output stays free for the backend protocol.
    subprocess.run([str(a) for a in args], check=True, stdout=sys.stderr)


def _build(build_dir):
    if not (build_dir / "CMakeCache.txt").exists():
        _run(["cmake", "-S", SOURCE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
              "-DKELO_BUILD_TESTS=OFF", "-DKELO_INSTALL=OFF",
              f"-DPython3_EXECUTABLE={sys.executable}"])
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    _run(["cmake", "--build", build_dir, "--target", "kelo_python", "-j", jobs])


def _tag():
    """The wheel's tag: this interpreter, its ABI and platform."""
    version = f"{sys.version_info[0]}{sys.version_info[1]}"
    interpreter = f"cp{version}" if sys.implementation.name == "cpython" else f"py{version}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _pack(python_dir, wheel_directory):
    dist_infos = sorted(python_dir.glob("kelo-*.dist-info"))
    modules = sorted((python_dir / "kelo").glob("_kelo*.so"))
    if len(dist_infos) != 1 or len(modules) != 1:
        raise RuntimeError(f"{python_dir} holds no single built package kelo "
                           f"(is the Python module configured? see the CMake output)")
    dist_info = dist_infos[0]
    version = dist_info.name[len("kelo-"):-len(".dist-info")]
    tag = _tag()
    files = {f"kelo/{p.name}": p.read_bytes() for p in sorted((python_dir / "kelo").iterdir())
             if p.is_file() and (p.suffix in (".py", ".pyi", ".so") or p.name == "py.typed")}
    files[f"{dist_info.name}/METADATA"] = (dist_info / "METADATA").read_bytes()
    files[f"{dist_info.name}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: kelo_build_backend\nRoot-Is-Purelib: false\n"
        f"Tag: {tag}\n").encode()
    files[f"{dist_info.name}/top_level.txt"] = b"kelo\n"
    record = f"{dist_info.name}/RECORD"
    lines = [_record_line(name, data) for name, data in files.items()] + [f"{record},,"]
    files[record] = ("\n".join(lines) + "\n").encode()

    name = f"kelo-{version}-{tag}.whl"
    target = pathlib.Path(wheel_directory) / name
    partial = target.with_name(name + ".part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            info = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if path.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    os.replace(partial, target)
    return name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    given = (config_settings or {}).get("build-dir")
    if given:
        build_dir = pathlib.Path(given).resolve()
        _build(build_dir)
        return _pack(build_dir / "python", wheel_directory)
    build_dir = pathlib.Path(tempfile.mkdtemp(prefix="kelo-wheel-"))
    try:
        _build(build_dir)
        return _pack(build_dir / "python", wheel_directory)
    finally:
        shutil.rmtree(build_dir, ignore_errors=True)
