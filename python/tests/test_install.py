# The package as cmake --install puts it: found by this Python under the prefix, and its extension
# finds the installed libraries by its run path.

import os
import subprocess
import sys

import pytest

from conftest import SAMPLE


def test_installed_package_imports_and_decodes(tmp_path):
    build, cmake = os.environ.get("MPA_BUILD_DIR"), os.environ.get("MPA_CMAKE", "cmake")
    if not build:
        pytest.skip("MPA_BUILD_DIR unset")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    site = f"lib/python{sys.version_info.major}.{sys.version_info.minor}"
    packages = [os.path.join(root, "qv_dec_mpa") for root, dirs, _ in os.walk(prefix / site) if "qv_dec_mpa" in dirs]
    assert len(packages) == 1
    env = dict(os.environ, PYTHONPATH=os.path.dirname(packages[0]))
    env.pop("LD_LIBRARY_PATH", None)
    script = ("import qv_dec_mpa, sys; pcm, rate = qv_dec_mpa.decode(sys.argv[1]); "
              "print(qv_dec_mpa.__file__, pcm.shape[0], rate)")
    out = subprocess.run([sys.executable, "-c", script, SAMPLE], env=env, check=True, capture_output=True, text=True,
                         cwd=tmp_path).stdout.split()
    assert out[0].startswith(str(prefix))
    assert int(out[1]) > 0 and int(out[2]) == 44100
