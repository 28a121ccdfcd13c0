#!/usr/bin/python3
"""HDF5 files for the tests of the hdf5 component, made with h5py and
hdf5plugin as the users' own tools make them, and a check of written files
as a NeXus reader sees them.

  make_fixtures.py make DIR   writes the fixture files into DIR
  make_fixtures.py show FILE  prints what the NeXus default rule finds in FILE

Pixel values follow one rule the C++ tests compute too:
value(frame, row, col) = frame * 1000 + row * 10 + col  (frame from 0),
plus an offset per file.
"""
import os
import sys

import h5py
import hdf5plugin
import numpy as np

FRAMES, ROWS, COLS = 3, 6, 5


def series(dtype, frames=FRAMES, offset=0, first=0):
    f, r, c = np.meshgrid(np.arange(first, first + frames), np.arange(ROWS), np.arange(COLS),
                          indexing="ij")
    return (f * 1000 + r * 10 + c + offset).astype(dtype)


def nexus(h5, data, default=True, **dataset_options):
    """An NXentry with an NXdata holding `data` as its signal."""
    entry = h5.create_group("entry")
    entry.attrs["NX_class"] = "NXentry"
    group = entry.create_group("data")
    group.attrs["NX_class"] = "NXdata"
    group.create_dataset("data", data=data, **dataset_options)
    if default:
        h5.attrs["default"] = "entry"
        entry.attrs["default"] = "data"
        group.attrs["signal"] = "data"
    return entry


def detector(entry):
    instrument = entry.create_group("instrument")
    instrument.attrs["NX_class"] = "NXinstrument"
    det = instrument.create_group("detector")
    det.attrs["NX_class"] = "NXdetector"
    return instrument, det


def field(group, name, value, units=None):
    dataset = group.create_dataset(name, data=value)
    if units is not None:
        dataset.attrs["units"] = units
    return dataset


def make(out):
    chunks = (1, ROWS, COLS)
    # float32, NeXus default attributes, geometry in assorted units.
    with h5py.File(os.path.join(out, "float32.nxs"), "w") as h5:
        entry = nexus(h5, series("float32", offset=0.5))
        entry["title"] = "float series"
        instrument, det = detector(entry)
        field(det, "x_pixel_size", 75.0, "um")
        field(det, "y_pixel_size", 0.172, "mm")
        field(det, "beam_center_x", 2.5, "pixel")
        field(det, "beam_center_y", 3.25)
        field(det, "detector_distance", 150.0, "mm")
        field(det, "count_time", 0.1, "s")
        field(det, "description", "test detector")
        beam = instrument.create_group("beam")
        beam.attrs["NX_class"] = "NXbeam"
        field(beam, "incident_wavelength", 1.5, "angstrom")
    # uint16 with bitshuffle/LZ4, no default attributes: /entry/data/data.
    with h5py.File(os.path.join(out, "uint16_bslz4.h5"), "w") as h5:
        entry = nexus(h5, series("uint16"), default=False, chunks=chunks,
                      **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
        instrument, det = detector(entry)
        # A centre given as a length: pixels of 0.1 mm.
        field(det, "x_pixel_size", 1e-4, "m")
        field(det, "y_pixel_size", 1e-4, "m")
        field(det, "beam_center_x", 0.25, "mm")
        field(det, "beam_center_y", 0.35, "mm")
        field(det, "distance", [1.0, 1.5, 2.0], "m")  # one a frame
    # uint32 with bitshuffle/LZ4, a pixel mask and a saturation value.
    with h5py.File(os.path.join(out, "uint32_bslz4.h5"), "w") as h5:
        entry = nexus(h5, series("uint32"), chunks=chunks,
                      **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
        instrument, det = detector(entry)
        mask = np.zeros((ROWS, COLS), dtype="uint32")
        mask[1, 2] = 1
        mask[4, 0] = 8
        det["pixel_mask"] = mask
        field(det, "saturation_value", 2043, "counts")  # frame 2, row 4, col 3 and beyond
        # Where the compressed second frame lies, for the test that damages it.
        info = entry["data/data"].id.get_chunk_info(1)
    with open(os.path.join(out, "uint32_bslz4.chunk2"), "w") as text:
        text.write("%d %d\n" % (info.byte_offset, info.size))
    # float32 with a mask and an underload value: the float dummy.
    with h5py.File(os.path.join(out, "float32_underload.h5"), "w") as h5:
        entry = nexus(h5, series("float32", offset=0.5))
        instrument, det = detector(entry)
        mask = np.zeros((ROWS, COLS), dtype="int8")
        mask[5, 4] = -1
        det["pixel_mask"] = mask
        field(det, "underload_value", 11.5)  # row 0, row 1 up to col 1 of frame 0
    # int16 with a saturation value and a Dummy of the file's own (as this
    # component writes it).
    with h5py.File(os.path.join(out, "int16_own_dummy.h5"), "w") as h5:
        entry = nexus(h5, series("int16", offset=-30))
        instrument, det = detector(entry)
        field(det, "saturation_value", 1020)
        kept = entry.create_group("image_header")
        kept.attrs["NX_class"] = "NXcollection"
        kept["Dummy"] = "-1"
    # uint32 with gzip, chunks of two frames.
    with h5py.File(os.path.join(out, "uint32_gzip.h5"), "w") as h5:
        nexus(h5, series("uint32", offset=7), chunks=(2, ROWS, COLS), compression="gzip")
    # uint16 with the LZ4 filter alone.
    with h5py.File(os.path.join(out, "uint16_lz4.h5"), "w") as h5:
        nexus(h5, series("uint16", offset=3), chunks=chunks, **hdf5plugin.LZ4())
    # More element types, each at /entry/data/data.
    for name in ("int8", "uint8", "int16", "int32", "int64", "uint64", "float64"):
        dtype = np.dtype(name)
        data = series(dtype, frames=2) if dtype.itemsize > 1 else (series("int64", frames=2) % 100).astype(dtype)
        with h5py.File(os.path.join(out, name + ".h5"), "w") as h5:
            nexus(h5, data, default=False)
    # Big-endian data read in native order.
    with h5py.File(os.path.join(out, "int32_big_endian.h5"), "w") as h5:
        nexus(h5, series(">i4", offset=-500), default=False)
    # A 2-D dataset: image 1.
    with h5py.File(os.path.join(out, "image2d.h5"), "w") as h5:
        nexus(h5, series("int16", frames=1, offset=-20)[0])
    # A master file with external links to two data files in its own folder.
    master = os.path.join(out, "master")
    os.makedirs(master, exist_ok=True)
    for number, (first, frames) in enumerate(((0, 2), (2, 3)), 1):
        with h5py.File(os.path.join(master, "series_data_%06d.h5" % number), "w") as h5:
            h5.create_group("entry/data").create_dataset(
                "data", data=series("uint32", frames=frames, first=first), chunks=chunks,
                **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
    with h5py.File(os.path.join(master, "series_master.h5"), "w") as h5:
        entry = h5.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        data = entry.create_group("data")
        data.attrs["NX_class"] = "NXdata"
        for number in (1, 2):
            data["data_%06d" % number] = h5py.ExternalLink("series_data_%06d.h5" % number,
                                                           "/entry/data/data")
        instrument, det = detector(entry)
        field(det, "x_pixel_size", 7.5e-5, "m")
        field(det, "y_pixel_size", 7.5e-5, "m")
    # A master file whose second data file is missing.
    with h5py.File(os.path.join(master, "broken_master.h5"), "w") as h5:
        data = h5.create_group("entry/data")
        data["data_000001"] = h5py.ExternalLink("series_data_000001.h5", "/entry/data/data")
        data["data_000002"] = h5py.ExternalLink("missing_data_000002.h5", "/entry/data/data")
    # A file with several datasets: one chosen by its path.
    with h5py.File(os.path.join(out, "parts.h5"), "w") as h5:
        nexus(h5, series("float32"))
        h5.create_dataset("scan/frames", data=series("int32", frames=2, offset=100))
        h5.create_dataset("scan/line", data=np.arange(10))
        h5.create_dataset("scan/volume", data=np.zeros((2, 2, 2, 2)))
    # A pixel mask of the wrong size.
    with h5py.File(os.path.join(out, "bad_mask.h5"), "w") as h5:
        entry = nexus(h5, series("uint16"))
        instrument, det = detector(entry)
        det["pixel_mask"] = np.zeros((2, 2), dtype="uint8")
    # A text dataset where the images should be.
    with h5py.File(os.path.join(out, "text_data.h5"), "w") as h5:
        h5.create_dataset("entry/data/data", data=np.array([[b"no", b"pixels"], [b"in", b"here"]]))
    # No image data at all.
    with h5py.File(os.path.join(out, "empty.h5"), "w") as h5:
        h5.create_group("entry")


def show(path):
    """What a NeXus reader finds: the dataset by the default rule, its shape,
    type and sum, and the fields and attributes the tests look at."""
    with h5py.File(path, "r") as h5:
        entry = h5[h5.attrs["default"]]
        group = entry[entry.attrs["default"]]
        signal = group[group.attrs["signal"]]
        print("signal", signal.name, signal.shape, signal.dtype, signal.chunks)
        print("classes", entry.attrs["NX_class"], group.attrs["NX_class"])
        print("sum", float(np.asarray(signal, dtype="float64").sum()))
        filters = signal.id.get_create_plist()
        print("filters", [filters.get_filter(i)[0] for i in range(filters.get_nfilters())])
        for name in ("variance", "title", "instrument/detector/x_pixel_size",
                     "instrument/detector/beam_center_x", "instrument/detector/distance",
                     "instrument/beam/incident_wavelength"):
            where = group if name == "variance" else entry
            if name in where:
                item = where[name]
                value = item[()]
                if isinstance(value, bytes):
                    value = value.decode()
                if isinstance(value, np.ndarray) and value.size > 10:
                    value = value.shape
                print(name, value, item.attrs.get("units", ""))


def make_chunked(out):
    """Series stored in the ways the reader decompresses itself or leaves to
    HDF5, in out/chunks: NAME_COMPRESSION_LAYOUT.h5 for the element types
    uint16, uint32 and float32, the compressions bslz4, lz4, gzip and none,
    the layouts frame (one frame a chunk), pair (two frames a chunk) and half
    (half a frame a chunk); then a few odd ones.  The frames are counts with
    noise, a ring and hot pixels, 37 x 29 pixels (not a multiple of 8, which
    bitshuffle stores apart)."""
    out = os.path.join(out, "chunks")
    os.makedirs(out, exist_ok=True)
    frames, rows, cols = 5, 29, 37
    rng = np.random.default_rng(27)
    r, c = np.meshgrid(np.arange(rows), np.arange(cols), indexing="ij")
    ring = 40.0 * np.exp(-(np.hypot(r - 14.0, c - 18.0) - 9.0) ** 2 / 4.0)
    counts = rng.poisson(2.0 + ring, (frames, rows, cols))
    counts[rng.random(counts.shape) < 0.01] = 60000
    compressions = {"bslz4": hdf5plugin.Bitshuffle(nelems=0, cname="lz4"),
                    "lz4": hdf5plugin.LZ4(), "gzip": dict(compression="gzip"), "none": {}}
    layouts = {"frame": (1, rows, cols), "pair": (2, rows, cols), "half": (1, rows // 2 + 1, cols)}
    for dtype in ("uint16", "uint32", "float32"):
        data = counts.astype(dtype)
        if dtype == "float32":
            data = data * np.float32(0.37) + np.float32(0.5)
        for compression, options in compressions.items():
            for layout, chunks in layouts.items():
                with h5py.File(os.path.join(out, "%s_%s_%s.h5" % (dtype, compression, layout)),
                               "w") as h5:
                    nexus(h5, data, chunks=chunks, **options)
    bslz4 = compressions["bslz4"]
    # Big-endian pixels: HDF5 converts them.
    with h5py.File(os.path.join(out, "uint16_bslz4_big_endian.h5"), "w") as h5:
        nexus(h5, counts.astype(">u2"), chunks=layouts["frame"], **bslz4)
    # Two filters: byte shuffle and gzip.
    with h5py.File(os.path.join(out, "uint32_shuffle_gzip.h5"), "w") as h5:
        nexus(h5, counts.astype("uint32"), chunks=layouts["frame"], compression="gzip",
              shuffle=True)
    # A frame never written: its chunk is not stored, its pixels are the
    # fill value.
    with h5py.File(os.path.join(out, "uint32_bslz4_unwritten.h5"), "w") as h5:
        entry = nexus(h5, np.zeros((0, rows, cols), "uint32"), chunks=layouts["frame"],
                      maxshape=(None, rows, cols), fillvalue=7, **bslz4)
        dataset = entry["data/data"]
        dataset.resize((frames, rows, cols))
        for frame in (0, 1, 3, 4):
            dataset[frame] = counts[frame].astype("uint32")
    # A 2-D dataset, one chunk.
    with h5py.File(os.path.join(out, "uint32_bslz4_image.h5"), "w") as h5:
        nexus(h5, counts[0].astype("uint32"), chunks=(rows, cols), **bslz4)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "show"):
        sys.exit("usage: make_fixtures.py make DIR | show FILE")
    if sys.argv[1] == "make":
        os.makedirs(sys.argv[2], exist_ok=True)
        make(sys.argv[2])
        make_chunked(sys.argv[2])
    else:
        show(sys.argv[2])
