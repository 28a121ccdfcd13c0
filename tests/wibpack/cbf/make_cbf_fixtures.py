"""Makes the CBF files the tests of cbffile read, with pycbf (CBFlib's
Python binding), beside the raw pixels the image must read as.

    make_cbf_fixtures.py DIR    writes DIR/<case>.cbf and DIR/<case>.raw
    make_cbf_fixtures.py --check FILE.cbf FILE.raw
                                 reads FILE.cbf with pycbf, compares the
                                 image with FILE.raw and prints its element
                                 type, compression and header_contents
"""
import sys

import numpy as np
import pycbf

SHAPE = (29, 37)  # rows (second dimension), columns (fast dimension)

HEADER = ("\r\n# Detector: hybrid pixel test detector, S/N 1-1\r\n"
          "# 2023-01-05T10:11:12.345\r\n"
          "# Pixel_size 172e-6 m x 172e-6 m\r\n"
          "# Silicon sensor, thickness 0.000450 m\r\n"
          "# Exposure_time 0.0990000 s\r\n"
          "# Tau = 0 s\r\n"
          "# Count_cutoff 1048576 counts\r\n"
          "# Wavelength 0.97918 A\r\n"
          "# Detector_distance 0.25000 m\r\n"
          "# Beam_xy (1231.50, 1263.50) pixels\r\n")


def pixels(dtype, low=-100000, high=1000000):
    n = SHAPE[0] * SHAPE[1]
    if np.dtype(dtype).kind == "f":
        return ((np.arange(n) - 100.0) / 8.0).astype(dtype).reshape(SHAPE)
    info = np.iinfo(dtype)
    low = max(int(info.min), low)
    high = min(int(info.max), high)
    values = [low + (i * 7919) % (high - low) for i in range(n)]
    # Wide deltas (CBFlib's byte-offset code does not take the full 32-bit
    # range between neighbours, which no detector writes).
    values[0], values[1] = low, high - 1
    values[2] = -1 if low < 0 else 0  # a gap between modules
    return np.array(values, dtype=dtype).reshape(SHAPE)


def write(directory, name, data, compression, header=HEADER):
    h = pycbf.cbf_handle_struct()
    h.new_datablock(b"image_1")
    h.new_category(b"array_data")
    h.new_column(b"header_convention")
    h.set_value(b"TEST_1.0")
    h.new_column(b"header_contents")
    h.set_value(header.encode())
    h.new_column(b"data")
    rows, cols = data.shape
    if data.dtype.kind == "f":
        h.set_realarray_wdims_fs(compression, 1, data.tobytes(), data.dtype.itemsize,
                                 data.size, b"little_endian", cols, rows, 1, 0)
    else:
        h.set_integerarray_wdims_fs(compression, 1, data.tobytes(), data.dtype.itemsize,
                                    int(data.dtype.kind == "i"), data.size, b"little_endian",
                                    cols, rows, 1, 0)
    h.write_widefile(f"{directory}/{name}.cbf".encode(), pycbf.CBF,
                     pycbf.MSG_DIGEST | pycbf.MIME_HEADERS, 0)
    data.tofile(f"{directory}/{name}.raw")


def make(directory):
    for dtype in ["int32", "uint32", "int16", "uint16", "int8", "uint8"]:
        write(directory, f"byte_offset_{dtype}", pixels(dtype), pycbf.CBF_BYTE_OFFSET)
    write(directory, "none_int32", pixels("int32"), pycbf.CBF_NONE)
    write(directory, "packed_int32", pixels("int32"), pycbf.CBF_PACKED)
    write(directory, "packed_v2_int32", pixels("int32"), pycbf.CBF_PACKED_V2)
    # Counts as detectors have them (CBFlib's canonical code does not take
    # the full 16-bit range).
    write(directory, "canonical_int16", pixels("int16", 0, 1000), pycbf.CBF_CANONICAL)
    write(directory, "none_float32", pixels("float32"), pycbf.CBF_NONE)
    write(directory, "none_float64", pixels("float64"), pycbf.CBF_NONE)


def check(path, raw):
    h = pycbf.cbf_handle_struct()
    h.read_widefile(path.encode(), pycbf.MSG_DIGEST)
    h.find_category(b"array_data")
    h.find_column(b"data")
    (compression, _, elsize, elsigned, _, elements, _, _, _, fast, mid, _,
     _) = h.get_integerarrayparameters_wdims_fs()
    dtype = np.dtype(f"{'i' if elsigned else 'u'}{elsize}")
    data = np.frombuffer(h.get_integerarray_as_string(), dtype)
    expected = np.fromfile(raw, dtype)
    print("TYPE", dtype.name, "COMPRESSION", compression, "SHAPE", fast, mid)
    h.find_column(b"header_contents")
    print(h.get_value().decode())
    if not np.array_equal(data, expected):
        print("DATA DIFFER")
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    make(sys.argv[1])
