"""The four matrix classes and what the matrix and model tests need of them."""
import numpy as np

from corvane import BinaryIntMatrix, BinaryMatrix, IsingIntMatrix, IsingMatrix

ALL = [BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix]
REAL = [BinaryMatrix, IsingMatrix]
INT = [BinaryIntMatrix, IsingIntMatrix]
DTYPES = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64, np.float32,
          np.float64]


def cells(m):
    """The packed upper triangle, row by row."""
    n = m.size()
    return [m[i, j] for i in range(n) for j in range(i, n)]


def example(cls):
    """The 3 x 3 matrix of the docstrings: (0,1) = 1, (0,2) = 2, (1,2) = 3."""
    m = cls(3)
    m[0, 1] = 1
    m[0, 2] = 2
    m[1, 2] = 3
    return m
