"""Pixels without data: NaN and masked pixels in kelo.peakfilter and
kelo.write, next to the program's dummy pixels."""
import numpy as np
import pytest

import kelo
from conftest import assert_like_program, changed_counts, is_dummy, run, same_bits, spiky


def flat(shape=(40, 50), seed=1):
    """Counting noise about 500, without spikes."""
    return np.random.default_rng(seed).poisson(500, shape).astype(np.float32)


def test_a_nan_is_a_dummy():
    # An image with NaNs filters exactly like the same image with dummies in
    # their place, and the NaNs stay NaN.
    image = spiky((60, 70), seed=4)
    holes = np.random.default_rng(4).random(image.shape) < 0.03
    with_nan = np.where(holes, np.float32("nan"), image)
    with_dummy = np.where(holes, np.float32(-1), image)
    for kwargs in (dict(), dict(mode=1), dict(chi2=0.0), dict(mode=1, iter=3)):
        out, bad = kelo.peakfilter(with_nan, dummy=-1.0, **kwargs)
        expected, expected_bad = kelo.peakfilter(with_dummy, dummy=-1.0, **kwargs)
        assert np.isnan(out[holes]).all() and not bad[holes].any(), kwargs
        assert same_bits(out[~holes], expected[~holes]) and np.array_equal(bad, expected_bad)


def test_spikes_next_to_a_nan_are_found():
    for distance in (1, 2, 3, 4):
        for direction in ((0, 1), (1, 0), (1, 1), (-1, 0)):
            image = flat()
            image[20, 25] = np.nan
            spike = (20 + distance * direction[0], 25 + distance * direction[1])
            image[spike] = 5000
            out, bad = kelo.peakfilter(image, mode=1)
            case = f"distance {distance}, direction {direction}"
            assert bad[spike] and 400 < out[spike] < 600, case
            assert np.isnan(out[20, 25]) and not bad[20, 25], case


def test_the_pixels_around_a_nan_are_tested():
    image = flat()
    image[20, 25] = np.nan
    _, bad = kelo.peakfilter(image, chi2=0.0)
    # With chi2 = 0 every pixel that differs from its mean is bad, the
    # neighbours of the NaN as well.
    assert bad[16:25, 21:30].sum() > 70 and not bad[20, 25]


def test_a_nan_with_the_program(tmp_path):
    # NaNs written as the file's dummy value: the program's output is the
    # filter's output, NaNs aside.
    image = spiky((70, 90), seed=6)
    holes = np.random.default_rng(6).random(image.shape) < 0.02
    image[holes] = np.nan
    kelo.write(tmp_path / "in.wib", np.where(holes, np.float32(-1), image), {"Dummy": -1})
    done = run(["kelo_filter", "-mode", 1, "in.wib", "out.wib"], tmp_path)
    out, bad = kelo.peakfilter(image, mode=1, dummy=-1.0)
    written, _ = kelo.read(tmp_path / "out.wib")
    assert_like_program(np.where(holes, np.float32(-1), out), written, -1.0, 0.1)
    assert changed_counts(done.stdout) == [bad.sum()]


def test_masked_pixels_are_pixels_without_data():
    image = spiky((60, 70), seed=8)
    hidden = np.zeros(image.shape, bool)
    hidden[10:14, 30:33] = True
    image[11, 31] = 9000  # a spike under the mask stays as it is
    masked = np.ma.masked_array(image, mask=hidden)
    out, bad = kelo.peakfilter(masked, mode=1)
    assert isinstance(out, np.ma.MaskedArray) and np.array_equal(out.mask, hidden)
    assert same_bits(out.data[hidden], image[hidden]) and not bad[hidden].any()
    expected, expected_bad = kelo.peakfilter(np.where(hidden, np.float32("nan"), image), mode=1)
    assert same_bits(out.data[~hidden], expected[~hidden])
    assert np.array_equal(bad, expected_bad)
    assert same_bits(masked.data, image)  # the input stays as it was
    # Masked in, masked out, whether pixels are masked or not.
    out, _ = kelo.peakfilter(np.ma.masked_array(image), dummy=-1.0)
    assert isinstance(out, np.ma.MaskedArray) and not out.mask.any()


@pytest.mark.parametrize("image, kwargs, replaced", [
    (flat(), dict(), "nan"),
    (flat().astype(np.float64), dict(), "nan"),
    (flat().astype(np.int32), dict(), 0.0),
    (flat(), dict(dummy=-1.0), -1.0),
    (flat(), dict(dummy=0.0), 0.0),
    (flat(), dict(dummy=float("nan")), "nan"),
])
def test_the_replacement(image, kwargs, replaced):
    image[5, 5] = image[30, 40] = 20000
    out, bad = kelo.peakfilter(image, **kwargs)
    assert bad[5, 5] and bad[30, 40]
    if replaced == "nan":
        assert np.isnan(out[bad]).all() and not np.isnan(out[~bad]).any()
    else:
        assert (out[bad] == replaced).all()


def test_a_masked_array_is_written_with_dummies(tmp_path):
    image = spiky((30, 40), seed=2)
    masked = np.ma.masked_array(image, mask=image > 1000)
    kelo.write(tmp_path / "m.wib", masked, {"Title": "masked"}, dummy=-1)
    back, header = kelo.read(tmp_path / "m.wib")
    assert header["Dummy"] == "-1.0" and header["Title"] == "masked"
    assert np.array_equal(is_dummy(back, -1.0, 0.1), masked.mask)
    assert same_bits(back[~masked.mask], image[~masked.mask])
    # The Dummy of the header serves as well; integer arrays take it as
    # their own type.
    counts = np.ma.masked_array(image.astype(np.uint16), mask=masked.mask)
    kelo.write(tmp_path / "m.wib", counts, {"Dummy": "65535"}, image=2)
    raw, header = kelo.read(tmp_path / "m.wib", 2, raw=True)
    assert raw.dtype == np.uint16 and np.array_equal(raw == 65535, masked.mask)
    # The program takes the masked pixels as dummies.
    run(["kelo_filter", "-mode", 1, "m.wib,1,1", "out.wib"], tmp_path)
    written, _ = kelo.read(tmp_path / "out.wib")
    assert np.array_equal(is_dummy(written, -1.0, 0.1), masked.mask)


@pytest.mark.parametrize("array, kwargs", [
    (np.ma.masked_array(np.ones((2, 2), np.float32), mask=[[1, 0], [0, 0]]), {}),
    (np.ma.masked_array(np.ones((2, 2), np.float32), mask=[[1, 0], [0, 0]]), {"dummy": 0.0}),
    (np.ma.masked_array(np.ones((2, 2), np.float32), mask=[[1, 0], [0, 0]]),
     {"header": {"Dummy": -1, "DDummy": 5}}),
    (np.ma.masked_array(np.ones((2, 2), np.int16), mask=[[1, 0], [0, 0]]), {"dummy": -1.5}),
    (np.ma.masked_array(np.ones((2, 2), np.uint8), mask=[[1, 0], [0, 0]]), {"dummy": -1}),
    (np.ones((2, 2)), {"dummy": -1, "header": {"dummy": -2}}),
    (np.ones((2, 2)), {"header": {"Dummy": "none"}}),
])
def test_dummies_that_cannot_be_written(tmp_path, array, kwargs):
    with pytest.raises(ValueError, match="ummy"):
        kelo.write(tmp_path / "d.wib", array, **kwargs)
    assert not (tmp_path / "d.wib").exists()


def test_unmasked_pixels_equal_to_the_dummy_are_reported(tmp_path):
    array = np.ma.masked_array(np.array([[-1, 2], [3, 4]], np.float32), mask=[[0, 1], [0, 0]])
    with pytest.warns(kelo.WibWarning, match="1 pixels that are not masked"):
        kelo.write(tmp_path / "d.wib", array, dummy=-1)
    back, _ = kelo.read(tmp_path / "d.wib")
    assert back.tolist() == [[-1, -1], [3, 4]]


def test_missing_pixels_in_a_thread_pool():
    from concurrent.futures import ThreadPoolExecutor
    images = []
    for k in range(6):
        image = spiky((200, 150), seed=k)
        image[np.random.default_rng(k).random(image.shape) < 0.02] = np.nan
        images.append(np.ma.masked_array(image, mask=image > 4000) if k % 2 else image)
    expected = [kelo.peakfilter(im, mode=1, iter=2) for im in images]
    with ThreadPoolExecutor(3) as pool:
        results = list(pool.map(lambda im: kelo.peakfilter(im, mode=1, iter=2), images))
    for (out, bad), (eout, ebad) in zip(results, expected):
        assert same_bits(np.ma.getdata(out), np.ma.getdata(eout)) and np.array_equal(bad, ebad)
