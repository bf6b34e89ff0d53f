import pytest


@pytest.fixture
def column_meta():
    """Names (c0, c1, ... unless given) and per-column dtypes of a two-dimensional array, as fit takes them."""

    def meta(X, names=None):
        names = names or [f"c{j}" for j in range(X.shape[1])]
        return names, [X[:, j].dtype for j in range(X.shape[1])]

    return meta
