"""cmake --install puts the package where the interpreter imports it from:
PREFIX/QUILLAX_PYTHON_INSTALL_DIR/quillax."""

import os
import subprocess
import sys

import pytest

from conftest import BUILD_DIR, SOURCE_DIR

INSTALL_DIR = os.environ.get("QUILLAX_PYTHON_INSTALL_DIR")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")


@pytest.mark.skipif(INSTALL_DIR is None, reason="run through CTest")
def test_installed_package_imports_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    package = prefix / INSTALL_DIR / "quillax"
    assert sorted(p.name.split(".")[0] for p in package.iterdir() if p.name != "__pycache__") \
        == ["__init__", "_quillax", "_table"]
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(prefix / INSTALL_DIR)
    code = ("import quillax, sys; print(quillax.__file__); "
            "print(len(quillax.read(sys.argv[1])), quillax.__version__)")
    result = subprocess.run([sys.executable, "-c", code, os.path.join(SOURCE_DIR, "examples", "helix.pdb")],
                            cwd=tmp_path, env=env, capture_output=True, text=True, check=True)
    assert result.stdout.splitlines() == [str(package / "__init__.py"), "70 0.2.0"]


def test_debian_python_imports_from_the_prefix_usr_local():
    # With Debian's python3 the folder below /usr/local is on the path.
    if INSTALL_DIR is None or "dist-packages" not in INSTALL_DIR:
        pytest.skip("not Debian's python3")
    assert os.path.join("/usr/local", INSTALL_DIR) in sys.path
