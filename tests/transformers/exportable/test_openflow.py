import numpy as np
import pytest

from tabrix.transformers.exportable import OpenFlowTransformer

pytestmark = pytest.mark.filterwarnings("ignore:'force_all_finite' was renamed:FutureWarning")


def test_has_no_parameters():
    assert OpenFlowTransformer().get_params() == {}
    with pytest.raises(TypeError):
        OpenFlowTransformer(True)
    with pytest.raises(TypeError):
        OpenFlowTransformer(activate_flag=True)


def test_returns_its_input_itself(log):
    log("openflow")
    X = np.array([[1, "a"], [2, None]], dtype=object)
    assert OpenFlowTransformer().fit_transform(X) is X


def test_one_dimensional_input_passes_fit_but_not_transform(log):
    recorder = log("openflow")
    t = OpenFlowTransformer().fit(np.arange(7.0))
    assert recorder.messages[-1] == "OpenFlowTransformer: Ending fit(7x1)"
    with pytest.raises(AssertionError):
        t.transform(np.arange(7.0))
