"""Names and column names are any str, as in Python: a lone surrogate, which
UTF-8 cannot encode, passes through the transforms and their operators."""
import numpy as np
import pytest
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

from tabrix.corvane.transforms import fexcore

from .conftest import wrapper

LONE = "\ud800"
COLUMNS = ["a", "b" + LONE]
X = np.array([[1.0, 4.0], [2.0, 9.0], [3.0, 16.0], [5.0, 1.0]])

# class, its operator's module (None: no operator), hyper-parameters, the
# names of the generated columns (None: the class generates none).
CASES = [
    ("UnoMap", None, dict(fun=np.sqrt, name=LONE, datatypes=["numeric"], feat_constraints=[]),
     [f"{LONE}({c})" for c in COLUMNS]),
    ("DuoMap", "duomap",
     dict(fun=np.add, name=LONE, datatypes1=["numeric"], feat_constraints1=[], datatypes2=["numeric"],
          feat_constraints2=[]),
     [f"{LONE}({COLUMNS[0]}__{COLUMNS[1]})", f"{LONE}({COLUMNS[1]}__{COLUMNS[0]})"]),
    ("UnoFit", "unofit", dict(tans_class=StandardScaler, name=LONE, datatypes=["numeric"], feat_constraints=[]),
     [f"{LONE}({c})" for c in COLUMNS]),
    ("WholeMap", "wholemap", dict(tans_class=PCA, name=LONE), [f"{LONE}_{o}" for o in range(2)]),
    ("IdlePass", "idlepass", dict(fun=None, name=LONE, datatypes=["numeric"], feat_constraints=[]), None),
]
IDS = [case[0] for case in CASES]


def fit_keywords(generated):
    return {} if generated is None else dict(col_names=COLUMNS, col_dtypes=[X.dtype] * 2)


@pytest.mark.parametrize("cls, leaf, hyperparams, generated", CASES, ids=IDS)
def test_transform_takes_any_text(cls, leaf, hyperparams, generated):
    transform = getattr(fexcore, cls)(**hyperparams)
    assert transform.uid.startswith(f"{cls}-{LONE}_") and transform.long_name == transform.uid
    assert f"name = '{LONE}'" in repr(transform)

    assert transform.fit(X, None, **fit_keywords(generated)) is transform
    out = transform.transform(X)
    if generated is None:
        assert out is X
        return
    assert transform.new_column_names_ == generated
    assert out.shape == (X.shape[0], X.shape[1] + len(generated))
    assert [d["featureName"] for d in transform.col_as_json_objects_] == COLUMNS


@pytest.mark.parametrize("cls, leaf, hyperparams, generated", [c for c in CASES if c[1]],
                         ids=[c[0] for c in CASES if c[1]])
def test_operator_takes_any_text(cls, leaf, hyperparams, generated):
    operator = getattr(wrapper(leaf), cls)
    trained = operator(**hyperparams).fit(X, None, **fit_keywords(generated))
    out = trained.transform(X)
    wrapped = trained.impl._wrapped_model
    assert wrapped.name == LONE
    if generated is None:
        assert out is X
    else:
        assert wrapped.new_column_names_ == generated


def test_unofit_col_names_given_to_the_constructor():
    transform = fexcore.UnoFit(StandardScaler, "scaled", ["numeric"], [], col_names=COLUMNS,
                               col_dtypes=[X.dtype] * 2)
    transform.fit(X, None)
    transform.transform(X)
    assert transform.new_column_names_ == [f"scaled({c})" for c in COLUMNS]
    assert [d["parameter"][0]["featureName"] for d in transform.new_column_as_json_objects_] == COLUMNS


def test_unknown_keyword_and_transform_name_of_any_text():
    with pytest.raises(TypeError, match=f"got an unexpected keyword argument '{LONE}'"):
        fexcore.IdlePass(None, "n", [], [], **{LONE: 1})
    assert fexcore.TransformBase.GetTransformObj(LONE) is None
    assert fexcore.TransformBase.GetTransformObj("sqrt").name == "sqrt"
