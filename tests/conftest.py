import importlib.machinery
import pathlib
import pkgutil
import sys

import pytest

# Stand-ins for the pipeline and tree-ensemble libraries, which tabrix does not
# ship; appended, so an installed real library wins.
sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent / "standins"))


def native_modules():
    """Dotted names of the package's extension modules, as the package holds them."""
    import tabrix

    suffixes = tuple(importlib.machinery.EXTENSION_SUFFIXES)
    return sorted(
        info.name
        for info in pkgutil.walk_packages(tabrix.__path__, "tabrix.")
        if not info.ispkg and info.module_finder.find_spec(info.name).origin.endswith(suffixes)
    )


@pytest.fixture(scope="session")
def all_native_modules():
    return native_modules()


def pytest_generate_tests(metafunc):
    """A test that takes `native_module` runs once per extension module."""
    if "native_module" in metafunc.fixturenames:
        metafunc.parametrize("native_module", native_modules())
