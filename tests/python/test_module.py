import subprocess
import sys

import corvane


def test_version_and_doc():
    assert corvane.__version__ == "0.7.0"
    assert corvane.__doc__ is None


def test_submodules_are_registered():
    assert sys.modules["corvane.constraint"] is corvane.constraint
    assert sys.modules["corvane.client"] is corvane.client
    assert sys.modules["corvane.client.ocean"] is corvane.client.ocean
    assert corvane.client.ocean.__name__ == "corvane.client.ocean"


def test_import_in_a_fresh_interpreter():
    out = subprocess.run([sys.executable, "-c", "import corvane.client.ocean as o; print(o.__name__)"],
                         capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "corvane.client.ocean"
