import importlib.machinery
import os
import pathlib
import pkgutil
import sys

import pytest

# The suite runs a worker per core (pytest-xdist): each takes one BLAS and OpenMP thread, so that workers do not
# fight over cores, and a serial run computes as the workers do. Set before any test imports numpy.
for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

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


class SearchGraph:
    """The caller's search graph: a cap, a pool flag and the constraint cache, which records what is added."""

    def __init__(self, cap=None, multiprocessing=False, cache=None):
        self.max_feature_generate_one_node = cap
        self.multiprocessing = multiprocessing
        self.cache = dict(cache or {})
        self.added = []

    def fcache_contains_key(self, fc, col):
        return (fc, col) in self.cache

    def does_col_satisfy_fc(self, fc, col):
        return self.cache[(fc, col)]

    def add_to_fc_cache(self, fc, col, result):
        self.added.append((fc, col))
        self.cache[(fc, col)] = result


@pytest.fixture
def search_graph():
    """The search-graph double: call it with cap=, multiprocessing= and cache= to make a graph."""
    return SearchGraph
