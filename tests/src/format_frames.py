"""Writes the frames of the kelo_filter runs on TIFF, CBF and FITS files with
the libraries users write such files with (tifffile, pycbf, astropy), and
reads back what kelo_filter wrote with the same libraries.  The writers of
the format tests (tests/wibpack/<format>/make_<format>_fixtures.py) are used
as they are.

    format_frames.py write FORMAT LAYOUT DTYPE NAME [SPIKE]
        writes the frames (as tests/src/foreign_runs.h defines them) as
        FORMAT (tiff, cbf, fits) in the layout given (see LAYOUTS) with
        pixels of DTYPE to NAME (for cbf a pattern such as in_%05d.cbf: one
        file a frame, numbered from 1)
    format_frames.py read FILE...
        prints for every image of the files its element type, shape and
        header (TIFF description, CBF header_contents, FITS cards) and writes
        the pixels of all of them in native byte order to pixels.raw
"""
import pathlib
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
for sub in ("tiff", "cbf", "fits"):
    sys.path.insert(0, str(HERE.parent / "wibpack" / sub))

D1, D2, FRAMES = 12, 8, 4


def frames(dtype, spike):
    """Pixel i of frame n (from 1): a background of spike / 10 with a step
    pattern and one pixel raised by spike."""
    i = np.arange(D1 * D2)
    out = [spike // 10 + (i * 7 + n * 13) % 11 + np.where(i == (n * 5) % (D1 * D2), spike, 0)
           for n in range(1, FRAMES + 1)]
    return np.array(out).reshape(FRAMES, D2, D1).astype(dtype)


def write_tiff(layout, data, name):
    import make_tiff_fixtures
    options = {"strips": dict(rowsperstrip=3), "tiles": dict(tile=(16, 16)),
               "zlib": dict(compression="zlib", predictor=True),
               "lzma": dict(compression="lzma")}[layout]
    path = pathlib.Path(name)
    make_tiff_fixtures.write(path.parent, path.stem, data, **options)


def write_cbf(layout, data, name):
    import make_cbf_fixtures
    import pycbf
    compression = {"byte_offset": pycbf.CBF_BYTE_OFFSET, "packed": pycbf.CBF_PACKED}[layout]
    for n, frame in enumerate(data, 1):
        path = pathlib.Path(name % n)
        make_cbf_fixtures.write(path.parent, path.stem, frame, compression,
                                header="\r\n# Exposure_time 0.1 s\r\n")


def write_fits(layout, data, name):
    from astropy.io import fits
    import make_fits_fixtures
    path = pathlib.Path(name)
    if layout == "cube":
        hdus = [fits.PrimaryHDU(data)]
    elif layout == "extensions":
        hdus = [fits.PrimaryHDU()] + [fits.ImageHDU(frame, name="SCI") for frame in data]
    elif layout == "scaled":
        # Stored as 2 * (value - 10): BSCALE 0.5, BZERO 10 give the values.
        hdus = [fits.PrimaryHDU(((data - 10) * 2).astype(np.int16))]
        hdus[0].header["BSCALE"] = 0.5
        hdus[0].header["BZERO"] = 10.0
    make_fits_fixtures.save(path.parent, path.stem, hdus, [])
    (path.parent / (path.stem + ".raw")).unlink()


def images(path):
    """(description, pixels) of every image of the file."""
    head = path.read_bytes()[:16]
    if head.startswith((b"II", b"MM")):
        import tifffile
        with tifffile.TiffFile(path) as tif:
            return [(f"compression {page.compression.name.lower()}\n{page.description}",
                     page.asarray()) for page in tif.pages]
    if head.startswith(b"###CBF"):
        import pycbf
        h = pycbf.cbf_handle_struct()
        h.read_widefile(str(path).encode(), pycbf.MSG_DIGEST)
        h.find_category(b"array_data")
        h.find_column(b"data")
        (compression, _, size, signed, _, _, _, _, _, fast, mid, _,
         _) = h.get_integerarrayparameters_wdims_fs()
        data = np.frombuffer(h.get_integerarray_as_string(), f"{'i' if signed else 'u'}{size}")
        h.find_column(b"header_contents")
        names = {pycbf.CBF_BYTE_OFFSET: "byte_offset", pycbf.CBF_PACKED: "packed",
                 pycbf.CBF_PACKED_V2: "packed_v2", pycbf.CBF_CANONICAL: "canonical",
                 pycbf.CBF_NONE: "none"}
        text = f"compression {names.get(compression, compression)}\n" + h.get_value().decode()
        return [(text, data.reshape(mid, fast))]
    from astropy.io import fits
    out = []
    # astropy gives integer images with BLANK as floats with NaN; unscaled
    # ones are read as stored.
    with fits.open(path) as hdul, fits.open(path, do_not_scale_image_data=True) as stored:
        for hdu, as_stored in zip(hdul, stored):
            if hdu.data is None:
                continue
            # A tile-compressed HDU keeps its method in the table's header.
            method = hdu._header.get("ZCMPTYPE", "none") if isinstance(hdu, fits.CompImageHDU) \
                else "none"
            cards = f"compression {method.lower()}\n" + "\n".join(
                f"{c.keyword} = {c.value!r}" for c in hdu.header.cards
                if c.keyword not in ("", "COMMENT"))
            unscaled = not {"BZERO", "BSCALE"} & set(as_stored.header)
            data = as_stored.data if unscaled else hdu.data
            for frame in data.reshape((-1,) + data.shape[-2:]):
                out.append((cards, frame))
    return out


def read(paths):
    with open("pixels.raw", "wb") as raw:
        for path in paths:
            for text, data in images(pathlib.Path(path)):
                data = data.astype(data.dtype.newbyteorder("="))
                print("IMAGE", data.dtype.name, data.shape)
                print(text)
                raw.write(data.tobytes())


if __name__ == "__main__":
    if sys.argv[1] == "write":
        fmt, layout, dtype, name = sys.argv[2:6]
        spike = int(sys.argv[6]) if len(sys.argv) > 6 else 500
        {"tiff": write_tiff, "cbf": write_cbf, "fits": write_fits}[fmt](
            layout, frames(dtype, spike), name)
    else:
        read(sys.argv[2:])
