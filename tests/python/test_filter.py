"""kelo.ring_mask and kelo.peakfilter against the program kelo_filter."""
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import kelo
from conftest import assert_like_program, changed_counts, run, same_bits, spiky


@pytest.mark.parametrize("rmsk, w, wa, a", [(4, 4.0, 4.0, 1.0), (0, 4.0, 4.0, 1.0),
                                            (-2, 3.0, 1.5, 0.5), (6, 7.5, 2.0, 0.0)])
def test_ring_mask_is_the_program_mask(tmp_path, sample, rmsk, w, wa, a):
    run(["kelo_filter", "+msk", "-mnam", "mask.wib", "-rmsk", rmsk, "-w", w, "-wa", wa, "-a", a,
         sample, "out.wib", 1, 1], tmp_path)
    written, _ = kelo.read(tmp_path / "mask.wib")
    mask = kelo.ring_mask(rmsk, w, wa, a)
    side = 2 * abs(rmsk) + 1
    assert mask.shape == (side, side) and same_bits(mask, written)


def test_ring_mask_defaults_and_errors():
    mask = kelo.ring_mask()
    assert mask.shape == (9, 9) and mask[4, 4] == 0 and abs(mask.sum() - 81) < 1e-3
    assert same_bits(kelo.ring_mask(0), np.ones((1, 1), np.float32))
    for kwargs in ({"w": float("nan")}, {"a": float("inf")}, {"rmsk": 20000}):
        with pytest.raises(ValueError):
            kelo.ring_mask(**kwargs)


# Parameters of the program and of kelo.peakfilter; None leaves the default.
CASES = [
    dict(),
    dict(mode=1),
    dict(chi2=2.0, max=50.0),
    dict(rmsk=2, w=2.5, wa=1.0, a=0.3, mode=1),
    dict(rmsk=0),
    dict(chi2=9.0, mode=1, a=0.0),
]


def program_options(case):
    return [x for key, value in case.items() for x in (f"-{key}", value)]


def filter_like_program(image, case, dummy, ddummy):
    mask = kelo.ring_mask(case.get("rmsk", 4), case.get("w", 4.0), case.get("wa", 4.0),
                          case.get("a", 1.0))
    return kelo.peakfilter(image, mask, chi2=case.get("chi2", 5.0), max=case.get("max", 0.0),
                           mode=case.get("mode", 0), dummy=dummy, ddummy=ddummy)


@pytest.mark.parametrize("case", CASES, ids=str)
def test_peakfilter_equals_the_program(tmp_path, sample, case):
    done = run(["kelo_filter", *program_options(case), "+bad", "-bnam", "bad.wib", sample,
                "out.wib"], tmp_path)
    counts = changed_counts(done.stdout)
    assert len(counts) == 2
    for n, count in zip((1, 2), counts):
        image, header = kelo.read(sample, n)
        dummy, ddummy = float(header["Dummy"]), float(header["DDummy"])
        out, bad = filter_like_program(image, case, dummy, ddummy)
        written, _ = kelo.read(tmp_path / "out.wib", n)
        assert_like_program(out, written, dummy, ddummy)
        assert bad.dtype == np.bool_ and bad.sum() == count
        assert np.array_equal(bad, kelo.read(tmp_path / "bad.wib", n, raw=True)[0] == 1)
        if case.get("mode", 0) == 0:  # (a mean may happen to equal the value it replaces)
            assert np.array_equal(bad, out.view(np.uint32) != image.view(np.uint32))


@pytest.mark.parametrize("dummy, ddummy", [(-1.0, 0.1), (0.0, 0.1), (-10.0, 2.0)])
def test_a_file_written_from_python_filtered_by_the_program(tmp_path, dummy, ddummy):
    image = spiky((70, 90), seed=5, dummies=0.02, dummy=dummy)
    header = {"Dummy": dummy, "DDummy": ddummy, "Title": "from numpy"}
    kelo.write(tmp_path / "in.wib", image, header)
    done = run(["kelo_filter", "-mode", 1, "-chi2", 4, "in.wib", "out.wib"], tmp_path)
    out, bad = kelo.peakfilter(image, chi2=4.0, mode=1, dummy=dummy, ddummy=ddummy)
    written, back = kelo.read(tmp_path / "out.wib")
    assert back["Title"] == "from numpy"
    assert_like_program(out, written, dummy, ddummy)
    assert changed_counts(done.stdout) == [bad.sum()] and bad.sum() > 0


def pairs_of_spikes(seed):
    """Single-pixel spikes and hits of two pixels side by side."""
    image = spiky((60, 70), seed=seed)
    image[8:52:6, 20] = image[8:52:6, 21] = 4000
    return image


def test_repeated_passes():
    image = pairs_of_spikes(9)
    once, bad1 = kelo.peakfilter(image, mode=1)
    twice, bad2 = kelo.peakfilter(image, mode=1, iter=2)
    many, bad9 = kelo.peakfilter(image, mode=1, iter=9)
    assert same_bits(kelo.peakfilter(image, mode=1, iter=1)[0], once)
    assert not (bad1 & ~bad2).any() and (bad2 & ~bad1).any() and not (bad2 & ~bad9).any()
    for out, bad in ((twice, bad2), (many, bad9)):
        assert same_bits(out[~bad], image[~bad])


@pytest.mark.parametrize("mode, passes", [(1, 2), (1, 3), (0, 3)])
def test_repeated_passes_equal_the_program(tmp_path, mode, passes):
    image = pairs_of_spikes(11)
    kelo.write(tmp_path / "in.wib", image)
    done = run(["kelo_filter", "-mode", mode, "-npas", passes, "+bad", "in.wib", "out.wib"],
               tmp_path)
    out, bad = kelo.peakfilter(image, mode=mode, iter=passes, dummy=0.0)  # the program's
    written, _ = kelo.read(tmp_path / "out.wib")
    assert same_bits(out, written) and changed_counts(done.stdout) == [bad.sum()]
    assert np.array_equal(bad, kelo.read(tmp_path / "bad.wib", raw=True)[0] == 1)


def tracks(seed):
    """Counting noise with spikes and straight tracks of several pixels."""
    image = spiky((90, 100), seed=seed)
    rng = np.random.default_rng(seed)
    for _ in range(12):
        y, x = rng.integers(5, 85), rng.integers(5, 95)
        dy, dx = rng.integers(-1, 2, size=2)
        for t in range(int(rng.integers(3, 15))):
            if 0 <= y + t * dy < 90 and 0 <= x + t * dx < 100:
                image[y + t * dy, x + t * dx] += 800
    return image


@pytest.mark.parametrize("mode, passes, grow", [(0, 1, 9.0), (1, 1, 9.0), (1, 2, 4.0)])
def test_grow_equals_the_program(tmp_path, mode, passes, grow):
    image = tracks(13)
    kelo.write(tmp_path / "in.wib", image)
    done = run(["kelo_filter", "-chi2", 25, "-grow", grow, "-mode", mode, "-npas", passes,
                "+bad", "in.wib", "out.wib"], tmp_path)
    out, bad = kelo.peakfilter(image, chi2=25.0, mode=mode, iter=passes, grow=grow,
                               dummy=0.0)  # the program's
    written, _ = kelo.read(tmp_path / "out.wib")
    assert same_bits(out, written) and changed_counts(done.stdout) == [bad.sum()]
    assert np.array_equal(bad, kelo.read(tmp_path / "bad.wib", raw=True)[0] == 1)
    plain, plain_bad = kelo.peakfilter(image, chi2=25.0, mode=mode, iter=passes, dummy=0.0)
    assert bad.sum() > plain_bad.sum() and not (plain_bad & ~bad).any()
    assert same_bits(kelo.peakfilter(image, chi2=25.0, mode=mode, iter=passes, grow=0,
                                     dummy=0.0)[0], plain)


def test_peakfilter_takes_any_2d_array_as_float32():
    image = spiky((40, 50), seed=3)
    out, bad = kelo.peakfilter(image, dummy=-1.0)
    for variant in (image.astype(np.float64), image.astype(np.int64), image.tolist(),
                    np.asfortranarray(image), np.pad(image, 1)[1:-1, 1:-1]):
        o, b = kelo.peakfilter(variant, dummy=-1.0)
        assert same_bits(o, out) and np.array_equal(b, bad)
    assert same_bits(image, spiky((40, 50), seed=3))  # the input stays as it was
    empty, none = kelo.peakfilter(np.zeros((0, 5), np.float32))
    assert empty.shape == none.shape == (0, 5)


@pytest.mark.parametrize("args, kwargs, error", [
    ((np.zeros(5),), {}, ValueError),
    ((np.zeros((2, 2, 2)),), {}, ValueError),
    ((np.zeros((4, 4)),), {"iter": 0}, ValueError),
    ((np.zeros((4, 4)),), {"grow": -1.0}, ValueError),
    ((np.zeros((4, 4)),), {"grow": float("nan")}, ValueError),
    ((np.zeros((4, 4)), np.ones(3)), {}, ValueError),
    ((np.zeros((4, 4)), np.ones((0, 3))), {}, ValueError),
    ((np.zeros((4, 4)), "mask"), {}, TypeError),
    (("image",), {}, TypeError),
])
def test_peakfilter_arguments_that_are_refused(args, kwargs, error):
    with pytest.raises(error):
        kelo.peakfilter(*args, **kwargs)


def test_filters_run_side_by_side_in_threads():
    images = [spiky((300, 200), seed=k, dummies=0.01) for k in range(6)]
    expected = [kelo.peakfilter(im, dummy=-1, mode=1, iter=2) for im in images]
    results = [None] * len(images)

    def work(k):
        results[k] = kelo.peakfilter(images[k], dummy=-1, mode=1, iter=2)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for (out, bad), (eout, ebad) in zip(results, expected):
        assert same_bits(out, eout) and np.array_equal(bad, ebad)


@pytest.mark.parametrize("value, warned", [("two", True), ("0", True), ("1025", True),
                                           ("2", False), ("", False)])
def test_a_bad_kelo_threads_is_told_on_import(value, warned):
    """A bad KELO_THREADS gives the programs' message as a RuntimeWarning,
    and the module works on with the processors."""
    code = ("import warnings\n"
            "with warnings.catch_warnings(record=True) as w:\n"
            "    warnings.simplefilter('always')\n"
            "    import kelo\n"
            "print([str(x.message) for x in w if x.category is RuntimeWarning])\n"
            "print(kelo.peakfilter(kelo.ring_mask())[0].shape)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env={**os.environ, "KELO_THREADS": value})
    assert done.returncode == 0, done.stderr
    message = f'KELO_THREADS needs a whole number of threads from 1 to 1024: "{value}"'
    assert done.stdout == f"{[message] if warned else []}\n(9, 9)\n"
    assert done.stderr == ""
