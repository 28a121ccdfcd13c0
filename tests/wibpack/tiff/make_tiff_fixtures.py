"""Makes the TIFF files the tests of tifffile read, with tifffile (the
library the scientific Python world writes TIFF with), beside the raw pixels
each page must read as (native byte order, rows of the first dimension).

    make_tiff_fixtures.py DIR    writes DIR/<case>.tif and DIR/<case>.raw
    make_tiff_fixtures.py --check FILE.tif FILE.raw
                                 reads FILE.tif and compares every page with
                                 FILE.raw; prints each page's description
                                 (and PageNumber, when it has one)
"""
import sys

import numpy as np
import tifffile

TYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64",
         "float32", "float64"]


def pages(dtype, count=3, shape=(37, 45)):
    """Pages with values over the type's range, negative ones for signed types."""
    rows, cols = shape
    out = []
    for p in range(count):
        if np.dtype(dtype).kind == "f":
            x = np.arange(rows * cols, dtype=np.float64).reshape(shape) * 7.0 + p * 1000.0
            out.append(((x - 3000.0) / 3.0).astype(dtype))
            continue
        info = np.iinfo(dtype)
        span = int(info.max) - int(info.min)
        values = [int(info.min) + (i * 1234567 + p * 1000) % span for i in range(rows * cols)]
        values[0], values[1] = int(info.min), int(info.max)
        out.append(np.array(values, dtype=object).astype(dtype).reshape(shape))
    return np.stack(out)


def write(directory, name, data, **options):
    tifffile.imwrite(f"{directory}/{name}.tif", data, photometric="minisblack", **options)
    data.tofile(f"{directory}/{name}.raw")


def make(directory):
    for dtype in TYPES:
        write(directory, f"strips_{dtype}", pages(dtype), rowsperstrip=5)
        write(directory, f"tiles_{dtype}", pages(dtype), tile=(16, 32))
    write(directory, "deflate", pages("uint16"), compression="zlib", predictor=True)
    write(directory, "lzma", pages("int32"), compression="lzma")
    write(directory, "deflate_float", pages("float32"), compression="zlib",
          tile=(16, 16))
    write(directory, "bigtiff", pages("float64", 2), bigtiff=True)
    write(directory, "big_endian", pages("int16", 2), byteorder=">")
    # Writers that number their pages with the count of pages given, from 0
    # or from 1: the pages are images 1, 2, 3 either way.
    for start in (0, 1):
        data = pages("uint16")
        with tifffile.TiffWriter(f"{directory}/numbered_from_{start}.tif") as tif:
            for p, page in enumerate(data):
                tif.write(page, photometric="minisblack",
                          extratags=[(297, "H", 2, (p + start, len(data)), True)])
        data.tofile(f"{directory}/numbered_from_{start}.raw")
    detector = ("# Detector: hybrid pixel test detector, S/N 1-1\r\n"
                "# 2023-01-05T10:11:12.345\r\n"
                "# Pixel_size 172e-6 m x 172e-6 m\r\n"
                "# Silicon sensor, thickness 0.001000 m\r\n"
                "# Exposure_time 0.0990000 s\r\n"
                "# Exposure_period 0.1000000 s\r\n"
                "# Tau = 0 s\r\n"
                "# Count_cutoff 1048576 counts\r\n"
                "# Wavelength 1.0332 A\r\n"
                "# Detector_distance 0.30000 m\r\n"
                "# Beam_xy (1231.50, 1263.50) pixels\r\n")
    data = pages("int32", 1)
    tifffile.imwrite(f"{directory}/detector.tif", data[0], description=detector,
                     metadata=None)
    data[0].tofile(f"{directory}/detector.raw")


def check(path, raw):
    with tifffile.TiffFile(path) as tif:
        for page in tif.pages:
            print("PAGE", page.dtype)
            number = page.tags.get("PageNumber")
            if number is not None:
                print("PAGENUMBER", *number.value)
            print(page.description)
        data = tif.asarray()
    expected = np.fromfile(raw, dtype=data.dtype).reshape(data.shape)
    if not np.array_equal(data, expected, equal_nan=True):
        print("DATA DIFFER")
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    make(sys.argv[1])
