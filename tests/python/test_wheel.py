"""The package as pip installs it: a wheel built by `python3 -m build`
(the project's build backend, from this build tree), installed into a
virtual environment, imported there with its version and metadata, and the
module's tests run there."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import kelo
from conftest import BUILD, SOURCE

pytest.importorskip("build", reason="python3-build (.ci/install-deps test) is missing")

# The module's tests that need nothing but the package and the programs.
TESTS = ["test_arguments.py", "test_files.py", "test_filter.py", "test_missing.py",
         "test_open.py", "test_write.py"]


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(kelo_filter VERSION ([0-9.]+)", text).group(1)


def test_the_wheel_in_a_virtual_environment(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    subprocess.run([sys.executable, "-m", "build", "--wheel", "--outdir", tmp_path / "dist",
                    "-C", f"build-dir={BUILD}", SOURCE], check=True, env=env,
                   capture_output=True, timeout=600)
    wheels = list((tmp_path / "dist").glob("kelo-*.whl"))
    assert [w.name.split("-")[1] for w in wheels] == [project_version()]

    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = venv / "bin" / "python"
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", "-q", wheels[0]],
                   check=True, env=env, capture_output=True, timeout=300)
    done = subprocess.run(
        [python, "-c", "import importlib.metadata as m, kelo\n"
                       "print(kelo.__file__, kelo.__version__, m.version('kelo'))"],
        cwd=tmp_path, env=env, capture_output=True, text=True, check=True)
    file, version, metadata = done.stdout.split()
    assert pathlib.Path(file).is_relative_to(venv)
    assert version == metadata == project_version() == kelo.__version__

    tests = pathlib.Path(__file__).parent
    done = subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           *[tests / t for t in TESTS]], cwd=tmp_path,
                          env={**env, "KELO_BUILD_DIR": str(BUILD), "KELO_EXPECT_PACKAGE": str(venv)},
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
