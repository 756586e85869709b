"""Installing: the message a build stops with when a library is missing, and
the distributable wheel, installed into a fresh virtual environment with no
compiler involved."""

import importlib.util
import os
import subprocess
import sys
import venv
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
BUILD_TOOLS = ("scikit_build_core", "cmake", "ninja")


def pip_build(tmp_path, *defines):
    """`pip wheel .` of the source tree with extra CMake definitions, in a
    build folder of its own."""
    command = [sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation",
               "-w", str(tmp_path / "out"), "-C", f"build-dir={tmp_path / 'build'}"]
    for define in defines:
        command += ["-C", f"cmake.define.{define}"]
    return subprocess.run(command + [str(SOURCE)], capture_output=True, text=True)


@pytest.mark.skipif(any(importlib.util.find_spec(m) is None for m in BUILD_TOOLS),
                    reason="the build tools (scikit-build-core, cmake, ninja) are not installed; "
                    "scripts/setup.sh installs them")
@pytest.mark.parametrize("define,missing,debian,brew", [
    # Nothing under the usual prefixes: both libraries are missing.
    ("CMAKE_IGNORE_PREFIX_PATH=/usr;/usr/local;/opt/homebrew", "libyaml and nlohmann-json",
     "libyaml-dev nlohmann-json3-dev", "libyaml nlohmann-json"),
    ("CMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON", "nlohmann-json", "nlohmann-json3-dev", "nlohmann-json"),
])
def test_a_missing_library_stops_the_build_naming_its_packages(define, missing, debian, brew, tmp_path):
    out = pip_build(tmp_path, define)
    assert out.returncode != 0
    text = " ".join((out.stdout + out.stderr).split())
    assert f"not found: {missing}." in text
    assert f"Debian or Ubuntu: sudo apt install {debian}" in text
    assert f"macOS (Homebrew): brew install {brew}" in text
    assert "Could not find a package configuration file" not in text


def test_the_wheel_installs_and_runs_in_a_fresh_environment(tmp_path):
    if importlib.util.find_spec("auditwheel") is None and sys.platform.startswith("linux"):
        pytest.skip("auditwheel is not installed (requirements-test.txt lists it), so the wheel "
                    "cannot be repaired to a manylinux tag without the network")
    dist = tmp_path / "dist"
    built = subprocess.run(["bash", str(SOURCE / "scripts" / "build-wheel.sh"), str(dist)],
                           cwd=tmp_path, capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    [wheel] = dist.glob("quarnet-*.whl")
    assert "-cp38-abi3-" in wheel.name
    if sys.platform.startswith("linux"):
        assert "manylinux" in wheel.name

    # A fresh environment that sees nothing of this one; pip takes the wheel
    # alone, without an index, so nothing is built or fetched.
    env_dir = tmp_path / "env"
    venv.create(env_dir, with_pip=True)
    bin_dir = env_dir / ("Scripts" if os.name == "nt" else "bin")
    installed = subprocess.run([str(bin_dir / "python"), "-m", "pip", "install", "-q", "--no-index",
                                "--disable-pip-version-check", str(wheel)], capture_output=True, text=True)
    assert installed.returncode == 0, installed.stderr
    qn = str(bin_dir / "qn")
    version = subprocess.run([qn, "--version"], capture_output=True, text=True, cwd=tmp_path)
    assert version.returncode == 0 and version.stdout.startswith("qn ")
    counted = subprocess.run([qn, "tokens"], input="hello world", capture_output=True, text=True, cwd=tmp_path)
    assert (counted.returncode, counted.stdout) == (0, "2\n")
