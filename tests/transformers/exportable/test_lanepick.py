import numpy as np
import pytest
from sklearn.base import clone

from tabrix.transformers.exportable import LanePick
from tabrix.utils.arrkit import transform_row


@pytest.mark.parametrize("indices", [[0, 2, 3], np.array([0, 2, 3])])
def test_picks_columns_in_list_order(indices):
    X = np.arange(12).reshape(3, 4)
    pick = LanePick(columns_indices_list=indices)
    assert pick.fit_transform(X).tolist() == X[:, [0, 2, 3]].tolist()
    assert list(transform_row(pick, ["a", "b", "c", "d"])) == ["a", "c", "d"]


def test_inactive_passes_the_input_through_and_clones():
    X = np.zeros((2, 2))
    pick = LanePick(columns_indices_list=[1], activate_flag=False)
    assert pick.transform(X) is X
    assert clone(pick).get_params() == {"columns_indices_list": [1], "activate_flag": False}


def test_no_positions_pass_the_input_through_as_the_exported_graph_does():
    X = np.arange(6).reshape(2, 3)
    for indices in (None, []):
        assert LanePick(columns_indices_list=indices).fit_transform(X) is X
