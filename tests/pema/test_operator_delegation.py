"""The transformer wrappers build their wrapped class from the hyper-parameters and forward fit and transform."""
import numpy as np
import pytest

from tabrix.transformers.exportable import GapFill, NumParse, Reorder, truthnum

from .conftest import wrapper

pytestmark = pytest.mark.filterwarnings("ignore:'force_all_finite' was renamed:FutureWarning")

# leaf, operator, where the implementation looks the wrapped class up, name there
STANDARD = [
    ("gapfill", "GapFill", "tabrix.transformers.exportable", "GapFill"),
    ("reorder", "Reorder", "tabrix.transformers.exportable", "Reorder"),
    ("strnum", "NumParse", "tabrix.transformers.exportable", "NumParse"),
    ("truthnum", "truthnum", "tabrix.transformers.exportable", "truthnum"),
    ("calendar_op", "CalendarOp", "tabrix.pema.calendar_op", "model_to_be_wrapped"),
    ("termweight", "TermWeight", "tabrix.transformers.wordmill", "TermWeight"),
]
# What an implementation adds to the keywords it is given.
ADDED = {"termweight": {"column_headers_list": [], "text_processing_options": []}}


def impl_class(leaf, name):
    return getattr(wrapper(leaf), f"_{name}Impl")


@pytest.mark.parametrize("leaf, name, home, attr", STANDARD)
def test_implementation_forwards_to_a_new_wrapped_instance(leaf, name, home, attr, spy):
    wrapped = spy(home, attr)  # looked up at construction, so the spy is what gets built
    impl = impl_class(leaf, name)(alpha=1, beta=None)
    model = impl._wrapped_model
    assert type(model) is wrapped and model.hyperparams == {"alpha": 1, "beta": None, **ADDED.get(leaf, {})}

    X, y = np.arange(6.0).reshape(3, 2), np.array([0, 1, 0])
    assert impl.fit(X) is impl
    assert impl.fit(X, y) is impl
    assert model.fit_calls == [((X, None), {}), ((X, y), {})]
    assert model.fit_calls[0][0][0] is X
    assert impl.transform(X) is wrapped.result
    assert model.transform_calls == [((X,), {})]
    assert impl._wrapped_model is model


@pytest.mark.parametrize("leaf, name, home, attr", STANDARD)
def test_implementation_refuses_positional_and_surplus_arguments(leaf, name, home, attr, spy):
    cls = impl_class(leaf, name)
    spy(home, attr)
    with pytest.raises(TypeError):
        cls(1)
    impl = cls()
    with pytest.raises(TypeError):
        impl.fit(1, 2, 3)
    with pytest.raises(TypeError):
        impl.fit(1, sample_weight=None)


TEXTS = np.array([["1.5", "?", "a"], ["-", "2", "b"], ["3e2", "", "?"]], dtype=object)


@pytest.mark.parametrize(
    "leaf, name, hyperparams, direct",
    [
        ("gapfill", "GapFill", {"missing_values": ["?", "-"], "filling_values": "gap"}, GapFill(["?", "-"], "gap")),
        ("reorder", "Reorder", {"permutation_indices": [2, 0, 1], "axis": 0}, Reorder([2, 0, 1], 0)),
        ("reorder", "Reorder", {"permutation_indices": [2, 0, 1], "axis": 1}, Reorder([2, 0, 1], 1)),
        (
            "strnum",
            "NumParse",
            {"dtypes_list": ["float_str", "float_str", "char_str"], "missing_values_reference_list": None,
             "activate_flag": True},
            NumParse(["float_str", "float_str", "char_str"]),
        ),
        (
            "strnum",
            "NumParse",
            {"dtypes_list": ["float_str", "float_str", "char_str"], "missing_values_reference_list": ["?"],
             "activate_flag": False},
            NumParse(["float_str", "float_str", "char_str"], ["?"], False),
        ),
        ("truthnum", "truthnum", {"activate_flag": True}, truthnum()),
    ],
    ids=["gapfill", "reorder-columns", "reorder-rows", "strnum", "strnum-inactive", "truthnum"],
)
def test_operator_on_real_data_gives_what_the_wrapped_class_gives(leaf, name, hyperparams, direct):
    op = getattr(wrapper(leaf), name)
    trained = op(**hyperparams).fit(TEXTS.copy())
    out = trained.transform(TEXTS.copy())
    expected = direct.fit(TEXTS.copy()).transform(TEXTS.copy())
    assert out.shape == expected.shape
    assert [[str(v) for v in row] for row in out.tolist()] == [[str(v) for v in row] for row in expected.tolist()]
    assert type(trained.impl._wrapped_model) is type(direct)


def test_float_string_operator_without_dtypes_fails_in_the_wrapped_constructor():
    with pytest.raises(TypeError, match="dtypes_list"):
        impl_class("strnum", "NumParse")(activate_flag=True)
