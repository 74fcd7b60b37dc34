"""Builds the extension quillax._quillax with the project's CMake build
(the CMake target quillax_python) and packages it with python/quillax/."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
# Where the build works: build-python/ beside the CMake presets' folders,
# or the folder QUILLAX_WHEEL_BUILD_DIR names.
WORK = os.environ.get("QUILLAX_WHEEL_BUILD_DIR") or os.path.join(HERE, "build-python")


def version():
    """QUILLAX_VERSION_STRING of common/version.hpp, the one place it is written."""
    with open(os.path.join(HERE, "common", "version.hpp")) as f:
        match = re.search(r'#define QUILLAX_VERSION_STRING "([^"]+)"', f.read())
    if match is None:
        raise RuntimeError("common/version.hpp defines no QUILLAX_VERSION_STRING")
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project in a folder of the build's own and builds the
    module for the interpreter that runs the build."""

    def build_extension(self, ext):
        cmake = os.environ.get("CMAKE", "cmake")
        work = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(work, exist_ok=True)
        subprocess.run([cmake, "-S", HERE, "-B", work, "-DCMAKE_BUILD_TYPE=Release", "-DQUILLAX_PYTHON=ON",
                        "-DQUILLAX_BUILD_TESTS=OFF", "-DPython_EXECUTABLE=" + sys.executable], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run([cmake, "--build", work, "--target", "quillax_python", "-j", jobs], check=True)
        built = os.path.join(work, "python", "quillax", os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


# setuptools wants the folder of its metadata to exist.
os.makedirs(WORK, exist_ok=True)

setup(
    version=version(),
    packages=["quillax"],
    package_dir={"quillax": "python/quillax"},
    ext_modules=[CMakeExtension("quillax._quillax")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": WORK}, "egg_info": {"egg_base": WORK}},
    zip_safe=False,
)
