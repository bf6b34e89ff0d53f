import pytest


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


@pytest.fixture
def column_meta():
    """Names (c0, c1, ... unless given) and per-column dtypes of a two-dimensional array, as fit takes them."""

    def meta(X, names=None):
        names = names or [f"c{j}" for j in range(X.shape[1])]
        return names, [X[:, j].dtype for j in range(X.shape[1])]

    return meta
