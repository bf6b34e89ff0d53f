"""A listed refusal holds its case to the facts it states: counts, widths, settings and types are those of the
fitted steps, of the inputs the conversion declares and of the opsets it targets. A refusal a case does not meet
fails assert_listed_refusal, though its wording is one the README lists; a real refusal passes."""
import numpy as np
import pytest
from lightgbm import LGBMClassifier
from skl2onnx import to_onnx
from skl2onnx.common.data_types import BooleanTensorType, DoubleTensorType, StringTensorType
from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor

from tabrix.corvane.transforms import fexcore
from tabrix.onnx_converters import foreignfit  # noqa: F401  (registers the converters)
from tabrix.onnx_converters.corvane import sel  # noqa: F401
from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401
from tabrix.onnx_converters.transformers.exportable import colpick, labelfill, wringer  # noqa: F401
from tabrix.transformers.exportable import ColPick, LabelFill, Wringer
from vorlex import GroveBundleRegressor

from .ortrun import OPSETS, assert_listed_refusal, convert, listed_refusals

RNG = np.random.default_rng(0)
X = np.round(RNG.normal(size=(60, 4)), 2)
Y = X[:, 0] - X[:, 2]
TEXTS = np.array([["a b"], ["?"], ["c  d"]], dtype=object)
ON_X = [("x", DoubleTensorType([None, 4]))]


def forest():
    return GroveBundleRegressor(base_ensemble=RandomForestRegressor(n_estimators=2, max_depth=2, random_state=0)) \
        .fit(X, Y)


def histogram():
    return GroveBundleRegressor(base_ensemble=HistGradientBoostingRegressor(max_iter=3)).fit(X, Y)


def binary_lightgbm():
    return LGBMClassifier(n_estimators=3, min_child_samples=5, verbose=-1).fit(X, Y > 0)


def compressing_wringer():
    return Wringer(dtypes_list=["char_str"]).fit(TEXTS)


# Cases that convert, each with a refusal the README lists whose stated fact is false of it: (the step, the
# conversion's initial types, the input's dtype, the refusal)
FALSE_REFUSALS = {
    "a width the input does not hold": (
        forest, ON_X, np.float64, "GroveBundleRegressor was fitted on 4 columns, its inputs hold 7"),
    "several open inputs of one known width": (
        forest, ON_X, np.float64,
        "GroveBundleRegressor cannot export several inputs whose number of columns is open: it reads the 4 columns "
        "it was fitted on"),
    "an open input of a known width": (
        lambda: fexcore.SelC([1]), ON_X, np.float64,
        "SelC cannot export an input whose number of columns is open: it keeps every column it does not remove, "
        "which needs their number"),
    "a setting no model has": (
        forest, ON_X, np.float64, "GroveBundleRegressor cannot export n_jobs=2: its converter runs one thread"),
    "a column the input does not reach": (
        lambda: ColPick([1]).fit(X), ON_X, np.float64,
        "ColPick cannot export column 7: input 'x' holds 4 columns, and the graph copies whole inputs"),
    "texts joined on one double input": (
        lambda: LabelFill(strategy="mean").fit(X), ON_X, np.float64,
        "LabelFill cannot join text inputs with numeric inputs into one tensor"),
    "double splits at the opset that holds them": (
        histogram, ON_X, np.float64,
        "GroveBundleRegressor cannot export its double splits: they need ai.onnx.ml opset 3"),
    "early stopping LightGBM does not do": (
        binary_lightgbm, ON_X, np.float64,
        "LGBMClassifier cannot export pred_early_stop=True: LightGBM stops a row's prediction once its margin is wide "
        "enough, and the graph sums every tree"),
    "an objective it was not fitted with": (
        binary_lightgbm, ON_X, np.float64,
        "LGBMClassifier cannot export objective=multiclassova: its converter writes a softmax where LightGBM gives one "
        "logistic per class"),
    "booleans Python's imputer takes": (
        lambda: LabelFill(strategy="mean").fit(X), [("x", BooleanTensorType([None, 4]))], np.bool_,
        "LabelFill cannot export an input of element type bool: scikit-learn's imputer refuses booleans for the "
        "strategy 'mean'"),
    "entries for columns the input does not hold": (
        compressing_wringer, [("x", StringTensorType([None, 1]))], object,
        "Wringer's dtypes_list has 1 entries for 5 columns"),
    "numbers read by a step that compresses texts": (
        compressing_wringer, [("x", StringTensorType([None, 1]))], object,
        "Wringer cannot export text inputs: it reads numbers"),
}


@pytest.mark.parametrize("case", list(FALSE_REFUSALS))
def test_a_refusal_whose_facts_the_case_does_not_meet_fails(case):
    make, inputs, dtype, refusal = FALSE_REFUSALS[case]
    step = make()
    options = {id(step): {"zipmap": False}} if hasattr(step, "classes_") else None
    convert(step, inputs, options)  # the case converts
    assert any(pattern.fullmatch(refusal) for pattern in listed_refusals())
    with pytest.raises(AssertionError, match="^(?!not a refusal)"):
        assert_listed_refusal(ValueError(refusal), [step], dtype, inputs)


# Cases refused, each with the refusal of the same kind its conversion raises: (the step, the initial types, the
# input's dtype, the target opsets, the refusal)
TRUE_REFUSALS = {
    "a width the input holds": (
        forest, [("x", DoubleTensorType([None, 7]))], np.float64, OPSETS,
        "GroveBundleRegressor was fitted on 4 columns, its inputs hold 7"),
    "at least the width the known inputs pass": (
        forest, [("x", DoubleTensorType([None, 4])), ("y", DoubleTensorType([None, None]))], np.float64, OPSETS,
        "GroveBundleRegressor was fitted on 4 columns, its inputs hold at least 5"),
    "several open inputs": (
        forest, [("x", DoubleTensorType([None, None])), ("y", DoubleTensorType([None, None]))], np.float64, OPSETS,
        "GroveBundleRegressor cannot export several inputs whose number of columns is open: it reads the 4 columns "
        "it was fitted on"),
    "an open input": (
        lambda: fexcore.SelC([1]), [("x", DoubleTensorType([None, None]))], np.float64, OPSETS,
        "SelC cannot export an input whose number of columns is open: it keeps every column it does not remove, "
        "which needs their number"),
    "a column inside a wider input": (
        lambda: ColPick([1]).fit(X[:, :3]), [("x", DoubleTensorType([None, 2])), ("y", DoubleTensorType([None, 1]))],
        np.float64, OPSETS, "ColPick cannot export column 1: input 'x' holds 2 columns, and the graph copies whole "
                            "inputs"),
    "texts joined with numbers": (
        lambda: LabelFill(strategy="mean").fit(X[:, :2]),
        [("x", StringTensorType([None, 1])), ("y", DoubleTensorType([None, 1]))], np.float64, OPSETS,
        "LabelFill cannot join text inputs with numeric inputs into one tensor"),
    "double splits below the opset that holds them": (
        binary_lightgbm, ON_X, np.float64, {"": 17, "ai.onnx.ml": 2},
        "LGBMClassifier cannot export its double splits: they need ai.onnx.ml opset 3"),
    "early stopping": (
        lambda: LGBMClassifier(n_estimators=3, min_child_samples=5, verbose=-1, pred_early_stop="+").fit(X, Y > 0),
        ON_X, np.float64, OPSETS,
        "LGBMClassifier cannot export pred_early_stop=True: LightGBM stops a row's prediction once its margin is wide "
        "enough, and the graph sums every tree"),
    "booleans Python's imputer refuses": (
        lambda: LabelFill(strategy="most_frequent").fit((X > 0).astype(int)), [("x", BooleanTensorType([None, 4]))],
        np.bool_, OPSETS,
        "LabelFill cannot export an input of element type bool: scikit-learn's imputer refuses booleans for the "
        "strategy 'most_frequent'"),
    "entries for the columns the inputs hold": (
        lambda: Wringer(dtypes_list=["char_str"]),
        [("x", StringTensorType([None, 1])), ("y", StringTensorType([None, 1]))], object, OPSETS,
        "Wringer's dtypes_list has 1 entries for 2 columns"),
    "texts for a step that reads numbers": (
        forest, [("x", StringTensorType([None, 4]))], object, OPSETS,
        "GroveBundleRegressor cannot export text inputs: its models read numbers"),
}


@pytest.mark.parametrize("case", list(TRUE_REFUSALS))
def test_a_real_refusal_fits_its_case(case):
    make, inputs, dtype, opsets, refusal = TRUE_REFUSALS[case]
    step = make()
    options = {id(step): {"zipmap": False}} if hasattr(step, "classes_") else None
    with pytest.raises(ValueError) as refused:
        to_onnx(step, initial_types=inputs, target_opset=dict(opsets), options=options)
    assert str(refused.value) == refusal
    assert_listed_refusal(refused.value, [step], dtype, inputs, opsets)
