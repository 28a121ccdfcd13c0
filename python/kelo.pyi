"""Wib files and the peak filter of kelo_filter, for numpy (type stubs)."""

import os
from typing import Mapping, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

class WibError(OSError):
    """A failure of the Wib file library; strerror is its error text."""

    errval: int

def read(
    path: _Path, image: int = 1, memory: int = 1, *, raw: bool = False
) -> Tuple[np.ndarray, dict[str, str]]:
    """Read one image: (array of shape (Dim_2, Dim_1), header)."""

def image_numbers(path: _Path, memory: int = 1) -> list[int]:
    """The numbers of the images in a memory of a Wib file, ascending."""

def write(
    path: _Path,
    array: npt.ArrayLike,
    header: Optional[Mapping[str, Union[str, int, float]]] = None,
    image: int = 1,
    memory: int = 1,
    mode: str = "any",
    *,
    compression: Optional[str] = None,
) -> None:
    """Write an array as one image; an existing image is never overwritten."""

def ring_mask(
    rmsk: int = 4, w: float = 4.0, wa: float = 4.0, a: float = 1.0
) -> npt.NDArray[np.float32]:
    """The program's weighting mask, 2*|rmsk|+1 pixels on each side."""

def peakfilter(
    image: npt.ArrayLike,
    mask: Optional[npt.ArrayLike] = None,
    chi2: float = 5.0,
    max: float = 0.0,
    mode: int = 0,
    dummy: float = 0.0,
    ddummy: float = 0.1,
    iter: int = 1,
) -> Tuple[npt.NDArray[np.float32], npt.NDArray[np.bool_]]:
    """The program's peak filter: (filtered image, map of replaced pixels)."""
