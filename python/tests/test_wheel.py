"""The package for pip: python3 -m build gives a wheel that installs into a
fresh virtual environment and imports there."""

import os
import shutil
import subprocess
import sys
import tempfile

import pytest

from conftest import SOURCE_DIR


def have(module):
    return subprocess.run([sys.executable, "-c", "import " + module], capture_output=True).returncode == 0


@pytest.mark.skipif(not (have("build") and have("venv") and have("setuptools") and have("wheel")),
                    reason="needs python3-build, python3-venv, python3-setuptools and python3-wheel")
def test_the_wheel_installs_into_a_venv_and_imports():
    with tempfile.TemporaryDirectory(prefix="quillax-wheel-") as work:
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)
        env["QUILLAX_WHEEL_BUILD_DIR"] = os.path.join(work, "build")
        dist = os.path.join(work, "dist")
        subprocess.run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", dist, SOURCE_DIR],
                       env=env, check=True, capture_output=True)
        wheels = os.listdir(dist)
        assert len(wheels) == 1 and wheels[0].startswith("quillax-") and wheels[0].endswith(".whl")
        venv = os.path.join(work, "venv")
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
        python = os.path.join(venv, "bin", "python")
        subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", os.path.join(dist, wheels[0])],
                       env=env, check=True, capture_output=True)
        code = ("import quillax, sys; print(quillax.__file__.startswith(sys.prefix)); "
                "print(len(quillax.read(sys.argv[1]).helices()))")
        result = subprocess.run([python, "-c", code, os.path.join(SOURCE_DIR, "tests", "data", "hivp.pdb")],
                                cwd=work, env=env, capture_output=True, text=True, check=True)
        assert result.stdout.splitlines() == ["True", "4"]
    # The build left nothing in the source tree.
    assert not os.path.exists(os.path.join(SOURCE_DIR, "dist"))
