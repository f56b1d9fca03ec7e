"""`cmake --install` puts the package where Debian's /usr/bin/python3 finds it: installed
into a scratch prefix, it imports and runs from there alone; and for the configured
prefix (/usr/local by default) the directory is one the interpreter searches."""
import os
import subprocess
import sys

import pytest


def _env(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through ctest (python.pytest)")
    return value


def test_the_installed_package_imports_and_runs_on_its_own(build_dir, tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([_env("SONDREL_CMAKE"), "--install", build_dir, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = prefix / _env("SONDREL_PYTHON_INSTALL_DIR")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    script = "import sondrel; print(sondrel.__file__); print(sondrel.call('Golay', 1)['GolayPair'].tolist())"
    p = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == [str(site / "sondrel" / "__init__.py"), "[[1.0, 1.0], [1.0, -1.0]]"]


def test_the_install_directory_is_searched_by_the_interpreter():
    prefix = _env("SONDREL_INSTALL_PREFIX")
    if prefix not in ("/usr/local", "/usr"):
        pytest.skip(f"the install prefix {prefix} is not one the interpreter searches by itself")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "PYTHONUSERBASE")}
    p = subprocess.run([sys.executable, "-I", "-c", "import sys; print('\\n'.join(sys.path))"], env=env,
                       capture_output=True, text=True, check=True)
    assert os.path.join(prefix, _env("SONDREL_PYTHON_INSTALL_DIR")) in p.stdout.splitlines()
