"""Construction of the four matrix classes: which input takes which form, and
what each form stores."""
import textwrap

import numpy as np
import pytest

from corvane import BinaryIntMatrix, BinaryMatrix, IsingIntMatrix, IsingMatrix
from _child import run_child
from _matrix_kinds import ALL, DTYPES, INT, cells


# (class, arguments, expected packed cells or exception type, message fragment)
ROUTES = [
    (BinaryMatrix, (0,), [], None),
    (BinaryMatrix, (2,), [0, 0, 0], None),
    (BinaryMatrix, (True,), [0], None),
    (BinaryMatrix, (np.int64(2),), [0, 0, 0], None),
    # typed list (real class) and sequence (integers into a real class): same matrix
    (BinaryMatrix, (2, [1.0, 2.0, 3.0]), [1, 2, 3], None),
    (BinaryMatrix, (2, [1, 2, 3]), [1, 2, 3], None),
    (BinaryMatrix, (2, (1.0, 2.0, 99.0, 3.0)), [1, 2, 3], None),
    (BinaryIntMatrix, (2, [1.9, -1.9, 3]), [1, -1, 3], None),
    (BinaryIntMatrix, (2, [1, 2, 3]), [1, 2, 3], None),
    # rows: square (lower triangle ignored) or upper triangle
    (BinaryMatrix, ([[1.0, 2.0], [3.0, 4.0]],), [1, 2, 4], None),
    (BinaryMatrix, ([[1, 2], [3, 4]],), [1, 2, 4], None),
    (BinaryMatrix, ([[1, 2], [4]],), [1, 2, 4], None),
    (BinaryMatrix, (((1, 2), (3, 4)),), [1, 2, 4], None),
    (BinaryMatrix, ([],), [], None),
    (BinaryIntMatrix, ([[1.5, 2], [0, 3]],), [1, 2, 3], None),
    (IsingIntMatrix, ([[-2.9, 2.9], [0, 3]],), [-2, 2, 3], None),
    # square sequences are never read below the diagonal
    (BinaryMatrix, ([[1, 2], [object(), 3]],), [1, 2, 3], None),
    (BinaryMatrix, (np.array([[True, False], [False, True]]),), [1, 0, 1], None),
    # refused shapes and arguments
    (BinaryMatrix, ([[1], [2, 3]],), ValueError, "matrix size is not the same"),
    (BinaryMatrix, ([[]],), ValueError, "matrix size is not the same"),
    (BinaryMatrix, ([[1, 2, 3], [1, 2, 3], [1]],), ValueError, "matrix size is not the same"),
    (BinaryMatrix, (3, [1.0] * 5), ValueError, "matrix size is not the same"),
    (BinaryMatrix, (3, [1.0] * 7), ValueError, "matrix size is not the same"),
    (BinaryMatrix, (0, [1.0]), ValueError, "matrix size is not the same"),
    (BinaryMatrix, (-1,), RuntimeError, "Number of dimensions must be two"),
    (BinaryMatrix, (2.0,), RuntimeError, "Number of dimensions must be two"),
    (BinaryMatrix, (2, 5), RuntimeError, "Number of dimensions must be one"),
    (BinaryMatrix, (np.array([1.0, 2.0]),), RuntimeError, "Number of dimensions must be two"),
    (BinaryMatrix, (2, np.zeros((2, 2))), RuntimeError, "Number of dimensions must be one"),
    (BinaryMatrix, (), TypeError, "incompatible constructor arguments"),
    (BinaryMatrix, (1, 2, 3), TypeError, "incompatible constructor arguments"),
    (BinaryMatrix, (-1, [1.0, 2.0, 3.0]), TypeError, "incompatible constructor arguments"),
    (BinaryMatrix, ({},), TypeError, "incompatible constructor arguments"),
    (BinaryMatrix, (range(3),), TypeError, "is not an instance of 'sequence'"),
    (BinaryMatrix, ([[1, "x"], [0, 1]],), RuntimeError, "Unable to cast"),
    # text is a sequence of characters, never a row or the values of a matrix
    (BinaryMatrix, ([b"\x01\x02", b"\x03"],), TypeError, "expected a sequence of numbers, not bytes"),
    (BinaryIntMatrix, ([[1, 2], b"\x03"],), TypeError, "expected a sequence of numbers, not bytes"),
    (BinaryMatrix, (2, b"\x01\x02\x03"), TypeError, "expected a sequence of numbers, not bytes"),
    (IsingMatrix, (["12", "3"],), TypeError, "expected a sequence of numbers, not str"),
    (BinaryMatrix, (1, "1"), TypeError, "expected a sequence of numbers, not str"),
    # sizes whose cells cannot exist are refused before anything is allocated
    (BinaryMatrix, (2**32,), MemoryError, None),
    (BinaryMatrix, (2**64 - 1,), MemoryError, None),
    (BinaryMatrix, (2**32, []), MemoryError, None),
    (IsingIntMatrix, (2**40,), MemoryError, None),
    (BinaryMatrix, (2**25, []), ValueError, "matrix size is not the same"),
]


@pytest.mark.parametrize("cls, args, expected, message", ROUTES)
def test_constructor_routes(cls, args, expected, message):
    if isinstance(expected, list):
        m = cls(*args)
        assert type(m) is cls
        assert cells(m) == expected
    else:
        with pytest.raises(expected) as info:
            cls(*args)
        if message:
            assert message in str(info.value)


def test_size_keyword_and_every_class():
    for cls in ALL:
        assert cls(size=3) == cls(3)
        assert cls(size=3).size() == 3


@pytest.mark.parametrize("cls", ALL)
@pytest.mark.parametrize("dtype", DTYPES)
def test_every_dtype_square_flat_and_packed(cls, dtype):
    square = np.array([[1, 2, 3], [9, 4, 5], [9, 9, 6]], dtype=dtype)
    expected = [1, 2, 3, 4, 5, 6]
    assert cells(cls(square)) == expected
    assert cells(cls(3, square.ravel())) == expected
    assert cells(cls(3, np.array(expected, dtype=dtype))) == expected


@pytest.mark.parametrize("cls", ALL)
@pytest.mark.parametrize("dtype", [np.int8, np.int64, np.uint16, np.float32, np.float64])
def test_non_contiguous_arrays_give_the_view_numpy_shows(cls, dtype):
    base = np.arange(36, dtype=dtype).reshape(6, 6)
    for view in (base.T, base[::2, ::2], base[::-1, ::-1][:4, :4], np.asfortranarray(base)):
        expected = [int(view[i, j]) for i in range(view.shape[0]) for j in range(i, view.shape[0])]
        assert cells(cls(view)) == expected
    flat = np.arange(20, dtype=dtype)
    for view in (flat[::2][:6], flat[::-1][:6], flat[1::3][:6]):
        assert cells(cls(3, view)) == [int(v) for v in view]


def test_transposed_int64_array_reads_the_view():
    a = np.array([[1, 2], [3, 4]], dtype=np.int64)
    assert cells(BinaryMatrix(a)) == [1, 2, 4]
    assert cells(BinaryMatrix(a.T)) == [1, 3, 4]
    assert cells(BinaryMatrix(a.T.astype(np.float64))) == [1, 3, 4]


def test_conversions_into_real_matrices():
    assert BinaryMatrix(np.array([[2**64 - 1]], dtype=np.uint64))[0, 0] == 2.0**64
    assert BinaryMatrix(np.array([[2**53 + 1]], dtype=np.int64))[0, 0] == 2.0**53
    assert BinaryMatrix(np.array([[0.1]], dtype=np.float32))[0, 0] == float(np.float32(0.1))


@pytest.mark.parametrize("cls", INT)
@pytest.mark.parametrize("value, dtype, error", [
    (4294967295, np.uint32, OverflowError),
    (2**32 + 5, np.int64, OverflowError),
    (2**63, np.uint64, OverflowError),
    (3e9, np.float64, OverflowError),
    (np.nan, np.float64, ValueError),
    (np.inf, np.float32, ValueError),
])
def test_integer_matrices_refuse_values_no_int_holds(cls, value, dtype, error):
    a = np.array([[value]], dtype=dtype)
    with pytest.raises(error):
        cls(a)
    with pytest.raises(error):
        cls(1, a.ravel())
    with pytest.raises(error):
        cls(1, [a[0, 0].item()])


@pytest.mark.parametrize("cls", INT)
def test_integer_matrices_keep_the_32_bit_range(cls):
    a = np.array([[-2**31, 2**31 - 1], [0, 7]], dtype=np.int64)
    assert cells(cls(a)) == [-2**31, 2**31 - 1, 7]
    assert cells(cls(np.array([[2.9, -2.9], [0, -0.5]]))) == [2, -2, 0]
    # an integer list item beyond 32 bits leaves the typed list for the sequence form
    with pytest.raises(OverflowError):
        cls([[2**40]])


def test_copies_and_twins():
    real = BinaryMatrix(2, [2.7, -2.7, 0.5])
    copy = BinaryMatrix(real)
    copy[0, 0] = 9
    assert real[0, 0] == 2.7
    assert cells(BinaryIntMatrix(real)) == [2, -2, 0]
    assert cells(BinaryMatrix(BinaryIntMatrix(2, [1, 2, 3]))) == [1.0, 2.0, 3.0]
    assert cells(IsingMatrix(IsingIntMatrix(2, [1, 2, 3]))) == [1.0, 2.0, 3.0]
    with pytest.raises(OverflowError):
        BinaryIntMatrix(BinaryMatrix(1, [1e10]))
    with pytest.raises(TypeError):
        IsingMatrix(BinaryMatrix(2))  # no conversion between variable kinds here


def test_hostile_sequences_in_a_child_interpreter():
    script = textwrap.dedent("""
        from corvane import BinaryMatrix, BinaryIntMatrix

        class Liar:
            def __init__(self, n, rows): self.n, self.rows = n, rows
            def __len__(self): return self.n
            def __getitem__(self, i): return self.rows[i]

        cases = [
            lambda: BinaryMatrix(Liar(3, [[1, 2, 3]])),             # rows missing
            lambda: BinaryMatrix(Liar(2, [Liar(2, [1]), [0, 1]])),  # items missing
            lambda: BinaryMatrix(Liar(2**40, [])),                 # absurd length
            lambda: BinaryMatrix(Liar(100000, [])),
            lambda: BinaryMatrix(3, Liar(9, [1.0])),
            lambda: BinaryIntMatrix(2**33, Liar(2**62, [])),
            lambda: BinaryMatrix(2) == Liar(2, [Liar(2, [0])]),
        ]
        for case in cases:
            try:
                case()
            except (IndexError, TypeError, ValueError, MemoryError, RuntimeError):
                pass
        print("survived")
    """)
    assert run_child(script).strip() == "survived"
