"""Wib files and the peak filter of kelo_filter, for numpy (type stubs)."""

import os
from typing import BinaryIO, Iterator, Literal, Mapping, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

# A path, or a file object opened in binary mode (an open file, io.BytesIO).
_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", BinaryIO]

__version__: str

class WibError(OSError):
    """A failure of the Wib file library; strerror is its error text."""

    errval: int

class WibWarning(UserWarning):
    """What the Wib file library reports about a file it could still use."""

def read(
    path: _Path, image: int = 1, memory: int = 1, *, raw: bool = False
) -> Tuple[np.ndarray, dict[str, str]]:
    """Read one image: (array of shape (Dim_2, Dim_1), header)."""

def image_numbers(path: _Path, memory: int = 1) -> list[int]:
    """The numbers of the images in a memory of a Wib file, ascending."""

def write(
    path: _Path,
    array: npt.ArrayLike,
    header: Optional[Mapping[str, Union[str, bool, int, float]]] = None,
    image: int = 1,
    memory: int = 1,
    mode: Literal["any", "new", "old"] = "any",
    *,
    compression: Optional[str] = None,
    overwrite: bool = False,
    dummy: Optional[float] = None,
) -> None:
    """Write an array as an image (a 3-D array as a series); an existing
    image is never overwritten, overwrite=True replaces the whole file."""

class Image:
    """One image of a WibFile, read when first asked for."""

    number: int
    memory: int
    shape: Tuple[int, ...]
    @property
    def dtype(self) -> Optional[np.dtype]: ...
    @property
    def header(self) -> dict[str, str]: ...
    @property
    def data(self) -> np.ndarray:
        """The stored array (an np.memmap where the block allows)."""

class WibFile:
    """An open Wib file: the images of memory 1 in number order."""

    mode: str
    closed: bool
    @property
    def name(self) -> Union[str, bytes]: ...
    @property
    def image_numbers(self) -> list[int]: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Image]: ...
    def __contains__(self, number: int) -> bool: ...
    def __getitem__(self, number: int) -> Image: ...
    def variance(self, number: int) -> Image: ...
    def append(
        self,
        data: npt.ArrayLike,
        header: Optional[Mapping[str, Union[str, bool, int, float]]] = None,
        *,
        compression: Optional[str] = None,
        dummy: Optional[float] = None,
    ) -> int: ...
    def close(self) -> None: ...
    def __enter__(self) -> "WibFile": ...
    def __exit__(self, *exc: object) -> None: ...

def open(path: _Path, mode: Literal["r", "a"] = "r") -> WibFile:
    """Open a Wib file for lazy reading ('r') or reading and appending ('a')."""

def ring_mask(
    rmsk: int = 4, w: float = 4.0, wa: float = 4.0, a: float = 1.0
) -> npt.NDArray[np.float32]:
    """The program's weighting mask, 2*|rmsk|+1 pixels on each side."""

def peakfilter(
    image: npt.ArrayLike,
    mask: Optional[npt.ArrayLike] = None,
    chi2: float = 5.0,
    max: float = 0.0,
    mode: Literal[0, 1] = 0,
    dummy: Optional[float] = None,
    ddummy: float = 0.1,
    iter: int = 1,
    grow: float = 0.0,
) -> Tuple[npt.NDArray[np.float32], npt.NDArray[np.bool_]]:
    """The program's peak filter: (filtered image, map of replaced pixels);
    NaN and masked pixels carry no data, and replaced pixels become dummy
    (NaN for floats when it is not given)."""
