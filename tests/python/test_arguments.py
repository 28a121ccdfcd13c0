"""Arguments the module refuses, and what the library reports: exceptions
and warnings, never text on standard error."""
import ast
import inspect
import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest

import kelo

IMAGE = np.zeros((8, 8), np.float32)

# (function, keyword arguments, exception, the argument its message names)
REFUSED = [
    (kelo.peakfilter, dict(mode=2), ValueError, "mode"),
    (kelo.peakfilter, dict(mode=-1), ValueError, "mode"),
    (kelo.peakfilter, dict(mode=7), ValueError, "mode"),
    (kelo.peakfilter, dict(mode=True), ValueError, "mode"),
    (kelo.peakfilter, dict(mode="1"), ValueError, "mode"),
    (kelo.peakfilter, dict(chi2=-1.0), ValueError, "chi2"),
    (kelo.peakfilter, dict(chi2=float("nan")), ValueError, "chi2"),
    (kelo.peakfilter, dict(chi2="5"), TypeError, "chi2"),
    (kelo.peakfilter, dict(max=-0.5), ValueError, "max"),
    (kelo.peakfilter, dict(max=float("nan")), ValueError, "max"),
    (kelo.peakfilter, dict(ddummy=-0.1), ValueError, "ddummy"),
    (kelo.peakfilter, dict(ddummy=float("inf")), ValueError, "ddummy"),
    (kelo.peakfilter, dict(ddummy=float("nan")), ValueError, "ddummy"),
    (kelo.peakfilter, dict(dummy=float("-inf")), ValueError, "dummy"),
    (kelo.peakfilter, dict(dummy="-1"), TypeError, "dummy"),
    (kelo.peakfilter, dict(iter=0), ValueError, "iter"),
    (kelo.peakfilter, dict(iter=1.5), TypeError, "iter"),
    (kelo.peakfilter, dict(image=np.zeros(5)), ValueError, "image"),
    (kelo.peakfilter, dict(image="image"), TypeError, "image"),
    (kelo.peakfilter, dict(mask=np.ones(3)), ValueError, "mask"),
    (kelo.peakfilter, dict(mask="mask"), TypeError, "mask"),
    (kelo.ring_mask, dict(w=0), ValueError, "w"),
    (kelo.ring_mask, dict(wa=0.0), ValueError, "wa"),
    (kelo.ring_mask, dict(w=float("nan")), ValueError, "w"),
    (kelo.ring_mask, dict(wa=float("inf")), ValueError, "wa"),
    (kelo.ring_mask, dict(a=float("inf")), ValueError, "a"),
    (kelo.ring_mask, dict(rmsk=20000), ValueError, "rmsk"),
    (kelo.ring_mask, dict(rmsk=-20000), ValueError, "rmsk"),
    (kelo.ring_mask, dict(rmsk=2.0), TypeError, "rmsk"),
    (kelo.read, dict(image="1"), TypeError, "image"),
    (kelo.read, dict(memory=0), ValueError, "memory"),
    (kelo.read, dict(raw=1), TypeError, "raw"),
    (kelo.image_numbers, dict(memory=0), ValueError, "memory"),
    (kelo.write, dict(mode="append"), ValueError, "mode"),
    (kelo.write, dict(mode="old", overwrite=True), ValueError, "mode"),
    (kelo.write, dict(overwrite="yes"), TypeError, "overwrite"),
    (kelo.write, dict(image=1.0), TypeError, "image"),
    (kelo.write, dict(memory=0), ValueError, "memory"),
    (kelo.write, dict(compression="bzip2"), ValueError, "compression"),
    (kelo.write, dict(dummy="x"), TypeError, "dummy"),
    (kelo.write, dict(header=[("Key", "value")]), TypeError, "header"),
    (kelo.open, dict(mode="w"), ValueError, "mode"),
    (kelo.open, dict(mode="rb"), ValueError, "mode"),
]


def call(function, kwargs, path):
    if function is kelo.peakfilter:
        return function(**{"image": IMAGE, **kwargs})
    if function is kelo.ring_mask:
        return function(**kwargs)
    if function is kelo.write:
        return function(path, IMAGE, **kwargs)
    return function(path, **kwargs)


def test_arguments_that_are_refused(tmp_path):
    path = tmp_path / "a.wib"
    kelo.write(path, IMAGE)
    before = path.read_bytes()
    for function, kwargs, error, name in REFUSED:
        case = f"{function.__name__}({kwargs})"
        with pytest.raises(error) as info:
            call(function, kwargs, path)
        assert str(info.value).startswith(name + " ") or f" {name} " in str(info.value), case
    assert path.read_bytes() == before


def test_the_arguments_at_their_limits_are_taken(tmp_path):
    assert kelo.ring_mask(rmsk=-2).shape == (5, 5)
    assert kelo.ring_mask(w=-4.0, wa=-4.0).tolist() == kelo.ring_mask().tolist()  # squared
    for kwargs in (dict(chi2=0.0), dict(chi2=float("inf")), dict(max=1e30), dict(mode=np.int64(1)),
                   dict(ddummy=0.0), dict(dummy=float("nan")), dict(iter=np.int32(3))):
        out, bad = kelo.peakfilter(IMAGE, **kwargs)
        assert out.shape == bad.shape == IMAGE.shape, kwargs


def damaged(tmp_path):
    """A file of two images whose second image was cut short."""
    path = tmp_path / "cut.wib"
    for n in (1, 2):
        kelo.write(path, np.arange(20000, dtype=np.float32).reshape(100, 200), image=n)
    data = path.read_bytes()
    path.write_bytes(data[:-5000])
    return path


def test_library_reports_are_warnings_and_exceptions(tmp_path, capfd):
    path = damaged(tmp_path)
    with pytest.warns(kelo.WibWarning, match="WIB FILE WARNING") as caught:
        assert kelo.image_numbers(path) == [1, 2]
    assert "after the end of the file: it is incomplete" in str(caught[0].message)
    # The image that is complete reads with the warning; the one cut short
    # raises, with the library's details in the message.
    with pytest.warns(kelo.WibWarning):
        image, _ = kelo.read(path, 1)
    assert image[99, 199] == 19999
    with pytest.raises(kelo.WibError) as info, warnings.catch_warnings():
        warnings.simplefilter("error")  # no warning besides the exception
        kelo.read(path, 2)
    assert info.value.strerror == "CouldNotGetBinaryArray"
    assert "\nERROR: get_binary_array" in str(info.value)
    assert "it is incomplete" in str(info.value)
    garbage = tmp_path / "garbage.wib"
    garbage.write_bytes(b"{ no end" + bytes(600))
    with pytest.raises(kelo.WibError), warnings.catch_warnings():
        warnings.simplefilter("error")
        kelo.read(garbage)
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


def test_warnings_can_be_made_errors(tmp_path):
    path = damaged(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("error", kelo.WibWarning)
        with pytest.raises(kelo.WibWarning):
            kelo.image_numbers(path)


def test_nothing_on_standard_error_from_a_process(tmp_path):
    # The whole process, file descriptor 2 included: damaged files, failed
    # writes, a filter run.
    damaged(tmp_path)
    script = """
import sys, warnings
import numpy as np
import kelo
warnings.simplefilter("ignore")
for call in (lambda: kelo.read("cut.wib", 2), lambda: kelo.read("cut.wib", 1),
             lambda: kelo.write("cut.wib", np.zeros((2, 2)), image=1),
             lambda: kelo.write("dir/x.wib", np.zeros((2, 2))),
             lambda: kelo.peakfilter(np.ones((9, 9)), iter=2)):
    try:
        call()
    except OSError as e:
        print(type(e).__name__)
"""
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kelo.__file__).parents[1]))
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and done.stderr == ""
    assert done.stdout.split() == ["WibError", "FileExistsError", "WibError"]


def test_defaults_are_the_programs_in_the_functions_and_their_stubs():
    # The filter's parameters take their defaults from the program's table;
    # the stubs, which cannot read it, must say the same.
    table = kelo._kelo.filter_defaults
    program = {(kelo.ring_mask, name): float(table[name]) for name in ("rmsk", "w", "wa", "a")}
    program.update({(kelo.peakfilter, name): float(table[name])
                    for name in ("chi2", "max", "mode", "grow")})
    program[(kelo.peakfilter, "iter")] = float(table["npas"])
    for (function, name), value in program.items():
        assert inspect.signature(function).parameters[name].default == value, (function, name)

    # The module's functions (not the methods of its classes) in the stubs.
    stubs = ast.parse(pathlib.Path(kelo.__file__).with_suffix(".pyi").read_text())
    compared = set()
    for node in stubs.body:
        if not isinstance(node, ast.FunctionDef):
            continue
        function = getattr(kelo, node.name)
        arguments = node.args.args[len(node.args.args) - len(node.args.defaults):]
        for argument, default in zip(arguments, node.args.defaults):
            expected = inspect.signature(function).parameters[argument.arg].default
            assert ast.literal_eval(default) == expected, (node.name, argument.arg)
            compared.add((function, argument.arg))
    assert set(program) <= compared
