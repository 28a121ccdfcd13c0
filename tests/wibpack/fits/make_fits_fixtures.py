"""Makes the FITS files the tests of fitsfile read, with astropy, beside the
raw pixels their images must read as (native byte order, every image of
memory 1 after the other).

    make_fits_fixtures.py DIR    writes DIR/<case>.fits and DIR/<case>.raw
    make_fits_fixtures.py --check FILE.fits
                                 prints what astropy finds in FILE.fits:
                                 per HDU its name, type, shape, cards and the
                                 sum of its pixels
"""
import sys

import numpy as np
from astropy.io import fits

SHAPE = (23, 31)  # rows (NAXIS2), columns (NAXIS1)


def ramp(dtype, frames=None, offset=0):
    shape = SHAPE if frames is None else (frames,) + SHAPE
    n = int(np.prod(shape))
    if np.dtype(dtype).kind == "f":
        return ((np.arange(n) - 300.0 + offset) / 4.0).astype(dtype).reshape(shape)
    info = np.iinfo(dtype)
    span = int(info.max) - int(info.min)
    values = [int(info.min) + (i * 7654321 + offset) % span for i in range(n)]
    return np.array(values, dtype=object).astype(dtype).reshape(shape)


def save(directory, name, hdus, raw):
    fits.HDUList(hdus).writeto(f"{directory}/{name}.fits", overwrite=True)
    with open(f"{directory}/{name}.raw", "wb") as out:
        for r in raw:
            out.write(np.ascontiguousarray(r).tobytes())


def make(directory):
    # Every BITPIX, and the unsigned and signed-byte offsets.
    for dtype in ["uint8", "int8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
                  "float32", "float64"]:
        data = ramp(dtype)
        save(directory, f"type_{dtype}", [fits.PrimaryHDU(data)], [data])
    # Scaled integers: floats of CFITSIO's scaling.
    stored16 = ramp("int16")
    hdu = fits.PrimaryHDU(stored16)
    hdu.header["BSCALE"] = 0.5
    hdu.header["BZERO"] = 10.0
    save(directory, "scaled_int16", [hdu],
         [(stored16.astype(np.float64) * 0.5 + 10.0).astype(np.float32)])
    stored32 = ramp("int32")
    hdu = fits.PrimaryHDU(stored32)
    hdu.header["BSCALE"] = 0.25
    hdu.header["BZERO"] = -3.0
    save(directory, "scaled_int32", [hdu], [stored32.astype(np.float64) * 0.25 - 3.0])
    # Undefined pixels: BLANK of an integer image, NaN of a float image.
    blank = ramp("int16")
    blank[2, 3] = -999
    hdu = fits.PrimaryHDU(blank)
    hdu.header["BLANK"] = -999
    save(directory, "blank_int16", [hdu], [blank])
    nan = ramp("float32")
    nan[4, 5] = np.nan
    expected = nan.copy()
    expected[4, 5] = np.float32(-3.40282347e38)
    save(directory, "nan_float32", [fits.PrimaryHDU(nan)], [expected])
    # A tile-compressed image (a binary table CFITSIO shows as an image).
    packed = ramp("int32")
    save(directory, "rice", [fits.PrimaryHDU(), fits.CompImageHDU(packed, compression_type="RICE_1")],
         [packed])
    # A cube is a series.
    cube = ramp("uint16", 4)
    save(directory, "cube", [fits.PrimaryHDU(cube)], [cube])
    # Extensions after an empty primary HDU with the history and cards of
    # observatories.
    primary = fits.PrimaryHDU()
    primary.header["HISTORY"] = "first step"
    primary.header["HISTORY"] = ("a step whose command line is longer than one card holds: "
                                 "kelo_filter in_%%%%%.wib out.wib -chi2 25 -grow 9 -type Float")
    sci = fits.ImageHDU(ramp("float32"), name="SCI")
    sci.header["OBJECT"] = "ring sample"
    sci.header["DATE-OBS"] = "2023-01-05T10:11:12"
    sci.header["XPIXSZ"] = 13.5
    sci.header["YPIXSZ"] = 13.5
    sci.header["EXPTIME"] = 1.5
    sci.header["HIERARCH ESO DET CHIP NAME"] = "chip one"
    raw = fits.ImageHDU(ramp("int32", 2, 5), name="RAW")
    save(directory, "extensions", [primary, sci, raw],
         [sci.data, raw.data])


def check(path):
    with fits.open(path) as hdul:
        for hdu in hdul:
            data = hdu.data
            print("HDU", hdu.name, None if data is None else data.dtype.name,
                  None if data is None else data.shape,
                  None if data is None else repr(float(np.nansum(data, dtype=np.float64))))
            for card in hdu.header.cards:
                if card.keyword in ("HISTORY",):
                    print("HISTORY", card.value)
                elif card.keyword not in ("COMMENT", ""):
                    print(f"CARD {card.keyword} = {card.value!r}")


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        check(sys.argv[2])
    else:
        make(sys.argv[1])
