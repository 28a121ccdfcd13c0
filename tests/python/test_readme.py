"""The README's example "From Python" runs as printed and does what the
program does."""
import os
import subprocess

import kelo
from conftest import BUILD, SOURCE, assert_like_program, changed_counts, run


def readme_example():
    """The commands of the section: one sh block."""
    section = (SOURCE / "README.md").read_text().split("\n## From Python\n")[1]
    return section.split("\n## ")[0].split("```sh\n")[1].split("```")[0]


def test_readme_example(tmp_path):
    commands = readme_example()
    script = commands.split("<<'EOF'\n")[1].split("EOF\n")[0]
    lines = [line for line in script.splitlines() if line.strip()]
    assert len(lines) <= 10
    # A tree like the top of the source tree after make demo: build/python
    # of this build and a small build/demo/sample.wib.
    (tmp_path / "build" / "demo").mkdir(parents=True)
    (tmp_path / "build" / "python").symlink_to(BUILD / "python")
    sample = tmp_path / "build" / "demo" / "sample.wib"
    run(["tools/make_sample_series", sample, 1, 160, 120], tmp_path)

    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run(["bash", "-c", "set -e\n" + commands], cwd=tmp_path,
                          capture_output=True, text=True, env={**env, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    # What it makes goes into build/demo, not into the source tree.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["build"]
    demo = tmp_path / "build" / "demo"
    program = run(["kelo_filter", "-chi2", 25, sample, "program.wib"], tmp_path)
    assert done.stdout == f"{changed_counts(program.stdout)[0]} pixels changed\n"
    cleaned, header = kelo.read(demo / "cleaned.wib")
    written, _ = kelo.read(tmp_path / "program.wib")
    assert_like_program(cleaned, written, -1.0, 0.1)
    assert (header["Title"], header["Dummy"]) == ("cleaned", "-1")
    assert (demo / "cleaned.png").read_bytes().startswith(b"\x89PNG\r\n")
