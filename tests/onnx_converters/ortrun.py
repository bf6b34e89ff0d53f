"""Runs ONNX graphs under onnxruntime with the custom kernels of nodecraft registered."""
import collections
import contextlib
import functools
import itertools
import pathlib
import re
from unittest import mock

import mpmath
import numpy as np
import onnxruntime as ort
from onnx import TensorProto, helper
from onnxruntime_extensions import get_library_path

from tabrix.corvane.transforms import fexbits

# What the pinned onnxruntime loads.
OPSETS = {"": 17, "ai.onnx.ml": 3, "ai.onnx.contrib": 1}
IR_VERSION = 10

ELEMENT_TYPES = {
    np.dtype(object): TensorProto.STRING,
    np.dtype(np.float32): TensorProto.FLOAT,
    np.dtype(np.float64): TensorProto.DOUBLE,
    np.dtype(np.int64): TensorProto.INT64,
    np.dtype(np.int32): TensorProto.INT32,
    np.dtype(bool): TensorProto.BOOL,
}


def graph_inputs(arrays):
    """One graph input per two-dimensional array, named x0, x1, ...: (the initial types, the feeds)."""
    names = [f"x{k}" for k in range(len(arrays))]
    types = [(name, tensor_type(a.dtype)([None, a.shape[1]])) for name, a in zip(names, arrays)]
    return types, dict(zip(names, arrays))


def tensor_type(dtype):
    """skl2onnx's tensor type class for a numpy dtype (object: texts)."""
    from skl2onnx.common import data_types

    if dtype == np.dtype(object):
        return data_types.StringTensorType
    return {"float32": data_types.FloatTensorType, "float64": data_types.DoubleTensorType,
            "float16": data_types.Float16TensorType, "int64": data_types.Int64TensorType,
            "int32": data_types.Int32TensorType, "int16": data_types.Int16TensorType,
            "int8": data_types.Int8TensorType, "uint8": data_types.UInt8TensorType,
            "bool": data_types.BooleanTensorType}[np.dtype(dtype).name]


def session(model):
    if any(node.domain == "ai.onnx.contrib" for node in model.graph.node):
        from tabrix.onnx_converters import nodecraft  # noqa: F401  (registers the kernels)
    options = ort.SessionOptions()
    options.intra_op_num_threads = 1  # a worker per core runs the suite
    options.register_custom_ops_library(get_library_path())
    return ort.InferenceSession(model.SerializeToString(), options, providers=["CPUExecutionProvider"])


def run_model(model, feeds):
    return session(model).run(None, feeds)


def run_node(op_type, inputs, output_type, **attrs):
    """One custom node fed by the named arrays `inputs` (a list of pairs); its single output."""
    node = helper.make_node(op_type, [name for name, _ in inputs], ["Y"], domain="ai.onnx.contrib", **attrs)
    graph = helper.make_graph(
        [node],
        op_type,
        [helper.make_tensor_value_info(name, ELEMENT_TYPES[value.dtype], [None] * value.ndim) for name, value in inputs],
        [helper.make_tensor_value_info("Y", output_type, None)],
    )
    model = helper.make_model(
        graph, opset_imports=[helper.make_opsetid(d, v) for d, v in OPSETS.items()], ir_version=IR_VERSION
    )
    return run_model(model, dict(inputs))[0]


def texts(rows):
    return np.array(rows, dtype=object)


def convert(model, initial_types, options=None):
    """skl2onnx's conversion of a fitted model or pipeline, for the opsets above."""
    from skl2onnx import convert_sklearn

    return convert_sklearn(model, initial_types=initial_types, target_opset=dict(OPSETS), options=options)


def fitted_behind_unomap(step, X, y=None, **fit_params):
    """`step` fitted behind UnoMap(sqrt) on every column of X, as one Pipeline; `fit_params` go to
    the step's `fit`."""
    from sklearn.pipeline import Pipeline

    from tabrix.corvane.transforms import fexcore

    names = [f"c{j}" for j in range(X.shape[1])]
    uno = fexcore.UnoMap(np.sqrt, "sqrt", ["numeric"], col_names=names, col_dtypes=[X.dtype] * X.shape[1])
    pipeline = Pipeline([("unomap", uno), ("step", step)])
    return pipeline.fit(X, np.zeros(len(X)) if y is None else y, **{f"step__{k}": v for k, v in fit_params.items()})


def convert_behind_unomap(pipeline, X):
    """A fitted_behind_unomap pipeline exported with X's element type (float32 or float64)."""
    from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType
    from sklearn.base import is_classifier

    from tabrix.onnx_converters.corvane import unomap  # noqa: F401  (registers the converter)

    step = pipeline[-1]
    tensor_type = {np.dtype(np.float32): FloatTensorType, np.dtype(np.float64): DoubleTensorType}[X.dtype]
    # probabilities as one array rather than a list of maps
    options = {id(step): {"zipmap": False}} if is_classifier(step) else None
    return convert(pipeline, [("X", tensor_type([None, X.shape[1]]))], options)


def behind_unomap(step, X, y=None, new=None, **fit_params):
    """`step` fitted behind UnoMap(sqrt) on every column of X (the float32 or float64 array), as one
    Pipeline exported with X's element type: (the graph's outputs under onnxruntime, Python's
    `transform`; for a predictor, the list of its `predict` and, for a classifier, `predict_proba`),
    both of the rows `new` (X by default). The step reads UnoMap's output, which keeps X's type,
    not a graph input."""
    from sklearn.base import is_classifier

    pipeline = fitted_behind_unomap(step, X, y, **fit_params)
    model = convert_behind_unomap(pipeline, X)
    new = X if new is None else new.astype(X.dtype)
    got = run_model(model, {"X": new})
    if hasattr(pipeline, "transform"):
        return got, pipeline.transform(new)
    return got, [pipeline.predict(new)] + ([pipeline.predict_proba(new)] if is_classifier(step) else [])


def nodes(model):
    """(op_type, domain, inputs, outputs) of every node, in graph order."""
    return [(n.op_type, n.domain, list(n.input), list(n.output)) for n in model.graph.node]


def initializers(model):
    """name -> (element type, dims, values) of every initializer."""
    from onnx import numpy_helper

    return {
        i.name: (i.data_type, list(i.dims), numpy_helper.to_array(i).tolist()) for i in model.graph.initializer
    }


def output_types(model):
    """name -> (element type, dims; None for an open one) of every graph output."""
    out = {}
    for o in model.graph.output:
        t = o.type.tensor_type
        out[o.name] = (t.elem_type, [d.dim_value if d.HasField("dim_value") else None for d in t.shape.dim])
    return out


@contextlib.contextmanager
def recorded_calls():
    """The scope's variable-name requests and the container's initializers and nodes, in
    the order a conversion makes them: ("name", hint), ("init", name, element type, dims,
    values), ("node", op_type, inputs, outputs, attributes). Calls made inside another
    recorded call (a node the container adds for a repeated initializer) are left out."""
    from skl2onnx.common._container import ModelComponentContainer
    from skl2onnx.common._topology import Scope

    log, depth = [], [0]

    def as_list(names):
        return [names] if isinstance(names, str) else list(names)

    entries = {
        (Scope, "get_unique_variable_name"): lambda seed, rename=True: ("name", seed),
        (ModelComponentContainer, "add_initializer"): lambda name, onnx_type, shape, content: (
            "init", name, onnx_type, list(shape), np.asarray(content).tolist()),
        (ModelComponentContainer, "add_node"): lambda op_type, inputs, outputs, op_domain="", op_version=None,
        name=None, **attrs: ("node", op_type, as_list(inputs), as_list(outputs),
                             dict(attrs, **({"op_domain": op_domain} if op_domain else {}),
                                  **({"op_version": op_version} if op_version is not None else {}))),
    }

    def recorder(original, entry):
        def record(self, *args, **kwargs):
            if not depth[0]:
                log.append(entry(*args, **kwargs))
            depth[0] += 1
            try:
                return original(self, *args, **kwargs)
            finally:
                depth[0] -= 1
        return record

    with contextlib.ExitStack() as stack:
        for (cls, method), entry in entries.items():
            stack.enter_context(mock.patch.object(cls, method, recorder(getattr(cls, method), entry)))
        yield log


# Where numpy's arithmetic is one the graph repeats (a root, an absolute value, a rounding, a
# product), the values are equal. Elsewhere each side is within a bound of the exact value, in
# units in the last place (float64, float32), and the two are within the sum of the bounds.
# The graph's: its largest error against mpmath over the whole range and the hard cases (near
# multiples of pi/2, the overflow and underflow edges, the branch points), plus half an ulp for
# double and one for float32, whose onnxruntime kernels pick their code by CPU; cube is the
# bound of its two roundings.
GRAPH_ULPS = {np.sin: (6, 4), np.cos: (None, 4), np.tan: (None, 3), np.exp: (3, 2), np.log: (3, 5), np.tanh: (4, 1),
              np.cbrt: (2, 1), fexbits.cube: (2, 2), fexbits.sigmoid: (4, 4)}
# Python's: numpy's largest error, measured the same way at each dispatch level it offers on
# x86-64 (AVX512 with SVML, AVX2 and FMA3, SSE4, its SSE3 baseline, where the C library's
# functions serve), plus a tenth, rounded up. sigmoid is scipy's, which does not dispatch.
PYTHON_ULPS = {np.sin: (1, 2), np.cos: (1, 2), np.tan: (1, 4), np.exp: (1, 3), np.log: (1, 4), np.tanh: (3, 3),
               np.cbrt: (4, 3), fexbits.cube: (1, 2), fexbits.sigmoid: (3, 3)}
ULPS = {fun: tuple(None if g is None else g + p for g, p in zip(GRAPH_ULPS[fun], PYTHON_ULPS[fun]))
        for fun in GRAPH_ULPS}
# Double cos is 1 - 2 sin^2(x/2) from |x| = 2^48 on, within 5e-16 absolute (3.9e-16 measured)
# but not in ulps near its zeros; Python's ulp is at most 2^-53 there, since |cos x| <= 1.
GRAPH_COS_ABSOLUTE = 5e-16
COS_ABSOLUTE = GRAPH_COS_ABSOLUTE + PYTHON_ULPS[np.cos][0] * 2.0**-53
# Double tan is sin / cos: away from the poles, cos's absolute error over |cos x|, sin's error
# and the quotient's rounding (1.9e-13 measured).
TAN_AWAY_FROM_POLES = 1e-3  # |cos x| above this
GRAPH_TAN_RELATIVE = GRAPH_COS_ABSOLUTE / TAN_AWAY_FROM_POLES + (GRAPH_ULPS[np.sin][0] + 1) * 2.0**-52
TAN_RELATIVE = GRAPH_TAN_RELATIVE + PYTHON_ULPS[np.tan][0] * 2.0**-52


def assert_within_ulps(got, expected, ulps):
    """`got` within `ulps` units in the last place of `expected`, or within twice the smallest
    normal number of it: below that number ulps say little, and each side is within it of the
    exact value (sigmoid is 0 where its denominator overflows)."""
    finite = np.isfinite(expected)
    np.testing.assert_array_equal(got[~finite], expected[~finite])
    got, expected = got[finite], expected[finite]
    apart = np.abs(float_line(got) - float_line(expected))
    close = np.abs(got.astype(np.float64) - expected) <= 2 * np.finfo(expected.dtype).tiny
    bad = (apart > ulps) & ~close
    assert not bad.any(), f"{bad.sum()} values beyond {ulps} ulps, e.g. {got[bad][:3]} against {expected[bad][:3]}"


def assert_agrees(fun, x, got, expected):
    """The graph's columns `got` against Python's `expected`, `fun` of the columns `x`: equal, or
    within the bound of `fun` (ULPS, COS_ABSOLUTE, TAN_RELATIVE)."""
    if fun not in ULPS or expected.dtype.kind != "f":
        np.testing.assert_array_equal(got, expected)
    elif expected.dtype == np.float32:
        assert_within_ulps(got, expected, ULPS[fun][1])
    elif fun is np.cos:
        np.testing.assert_allclose(got, expected, rtol=0, atol=COS_ABSOLUTE)
    elif fun is np.tan:
        away_from_poles = np.abs(np.cos(x.astype(np.float64))) > TAN_AWAY_FROM_POLES
        np.testing.assert_allclose(got[away_from_poles], expected[away_from_poles], rtol=TAN_RELATIVE, atol=0)
    else:
        assert_within_ulps(got, expected, ULPS[fun][0])


def _signed_cbrt(v):
    return mpmath.sign(v) * mpmath.cbrt(abs(v))


EXACT = {np.sin: mpmath.sin, np.cos: mpmath.cos, np.tan: mpmath.tan, np.exp: mpmath.exp, np.log: mpmath.log,
         np.tanh: mpmath.tanh, np.cbrt: _signed_cbrt, fexbits.cube: lambda v: v**3,
         fexbits.sigmoid: lambda v: 1 / (1 + mpmath.exp(-v))}


def exact_values(fun, x):
    """`fun` of each element of the float array `x`, to 200 bits, placed on x's float line: (a
    float of x's type next to the value, NaN where it is not finite or beyond the type's range;
    the value minus that float, in units in the last place there)."""
    dtype = x.dtype
    near, offset = np.full(x.shape, np.nan, dtype=dtype), np.zeros(x.shape)
    with mpmath.workprec(200), np.errstate(over="ignore"):
        for i, v in enumerate(x.ravel()):
            if not np.isfinite(v) or (fun is np.log and v <= 0):
                continue
            y = EXACT[fun](mpmath.mpf(float(v)))
            n = dtype.type(float(y))  # the step below places y exactly, whichever way this rounds
            if not np.isfinite(n):
                continue
            rest = y - mpmath.mpf(float(n))
            step = abs(float(np.nextafter(n, dtype.type(np.inf if rest >= 0 else -np.inf))) - float(n))
            near.flat[i], offset.flat[i] = n, float(rest / step)
    return near, offset


def float_line(v):
    """Each float's place among the floats of its type, an integer (-0.0 and 0.0 both at 0)."""
    signed = {8: np.int64, 4: np.int32, 2: np.int16}[v.dtype.itemsize]
    bits = v.view(signed).astype(np.int64)
    magnitude = bits & np.int64(np.iinfo(signed).max)
    return np.where(bits < 0, -magnitude, magnitude)


def assert_near_exact(fun, x, got):
    """The graph's `got`, `fun` of the floats `x`, within the graph's own bound of the exact value
    (GRAPH_ULPS, GRAPH_COS_ABSOLUTE, GRAPH_TAN_RELATIVE) wherever that value is finite."""
    near, offset = exact_values(fun, x)
    known = np.isfinite(near)
    got, near, offset, x = got[known], near[known], offset[known], x[known]
    exact = near.astype(np.float64) + offset * np.abs(np.spacing(near.astype(np.float64)))  # for the absolute forms
    if got.dtype == np.float64 and fun is np.cos:
        np.testing.assert_allclose(got, exact, rtol=0, atol=GRAPH_COS_ABSOLUTE)
        return
    if got.dtype == np.float64 and fun is np.tan:
        away_from_poles = np.abs(np.cos(x)) > TAN_AWAY_FROM_POLES
        np.testing.assert_allclose(got[away_from_poles], exact[away_from_poles], rtol=GRAPH_TAN_RELATIVE, atol=0)
        return
    ulps = GRAPH_ULPS[fun][0 if got.dtype == np.float64 else 1]
    apart = np.abs((float_line(got) - float_line(near)).astype(np.float64) - offset)
    normal = np.abs(near) >= np.finfo(got.dtype).tiny
    within_tiny = np.abs(got.astype(np.float64) - exact) <= np.finfo(got.dtype).tiny
    bad = np.where(normal, apart > ulps, ~within_tiny)
    assert not bad.any(), f"{bad.sum()} values beyond {ulps} ulps of the exact value, e.g. at x = {x[bad][:3]}"


def assert_projection_agrees(analyzer, X, got, expected):
    """A fitted projection's output (PCA's X @ components_.T - mean_ @ components_.T) against
    Python's: dot products summed in another order, so within the usual bound of n + 1 units of
    rounding of the sums of the absolute terms."""
    X = np.abs(X.astype(np.float64))
    terms = (X + np.abs(analyzer.mean_)) @ np.abs(analyzer.components_).T
    bound = (X.shape[1] + 1) * np.finfo(expected.dtype).eps * terms
    assert np.all(np.abs(got.astype(np.float64) - expected) <= bound + np.finfo(expected.dtype).tiny)


def assert_gives_python(step, X, got, expected):
    """The graph's output `got` of `step`, run on the array `X`, against Python's `expected`: the
    same dtype, and the same values, but for the bound of a transcendental function that an
    `UnoMap` (or a `Relay` of one) maps, and of the projection a `Sieve` analyses with; the columns
    that pass through are exact."""
    assert got.dtype == expected.dtype
    assert got.shape == expected.shape
    analyzer = getattr(step, "analyzer", None)
    if hasattr(analyzer, "components_") and step.nonsignificant_columns:
        kept = len(step.significant_columns)
        np.testing.assert_array_equal(got[:, :kept], expected[:, :kept])
        assert_projection_agrees(analyzer, X[:, step.nonsignificant_columns], got[:, kept:], expected[:, kept:])
        return
    uno_map = getattr(step, "trobj", step)
    fun = getattr(uno_map, "fun", None)
    if type(uno_map).__name__ != "UnoMap" or fun not in ULPS:
        np.testing.assert_array_equal(got, expected)
        return
    width = X.shape[1]
    np.testing.assert_array_equal(got[:, :width], expected[:, :width])
    positions = [position[0] if isinstance(position, tuple) else position for position in uno_map.colids_]
    assert_agrees(fun, X[:, positions], got[:, width:], expected[:, width:])


def listed_refusals():
    """The refusal messages the README lists, as patterns in which `<...>` stands for any text."""
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    section = readme.split(REFUSALS_HEADING, 1)[1].split("\n\n", 2)[1]
    messages = re.findall(r"^- `([^`]+)`", section, re.M)
    return [re.compile(".+".join(re.escape(part) for part in re.split(r"<[^>]+>", m))) for m in messages]


REFUSALS_HEADING = "A conversion that cannot give Python's result raises `ValueError` with one of these messages"


BUNDLES = ("GroveBundleClassifier", "GroveBundleRegressor")
FOREIGNFIT_MODELS = ("LGBMClassifier", "LGBMRegressor", "XGBRegressor", "GradientBoostingClassifier")


@functools.cache
def table_s_wordings():
    """Patterns of every refusal a tree bundle's table words, after "<model> as ": each row's places, with each
    of its refusals' setting, input type and reason, or with a setting foreignfit refuses of a model it
    converts, and any place with the reason of a model no row lists there."""
    from tabrix.onnx_converters.ensembles import grovevote

    from tabrix.onnx_converters import foreignfit

    typed = r" on \w+ input"
    wordings = collections.defaultdict(set)
    every_place = {place for _, _, places, _ in grovevote.MODEL_TABLE for place in places}
    for _, names, places, refusals in grovevote.MODEL_TABLE:
        for name, place, (setting, on, reason) in itertools.product(names, places, refusals):
            wordings[name].add(re.escape(place + (f" with {setting}" if setting else "")) +
                               (typed if on else "") + re.escape(f": {reason}"))
        # the settings foreignfit refuses of the models it converts, with their values
        for name, place, (setting, reason) in itertools.product(names, places, foreignfit._SETTING_REFUSALS):
            if name in FOREIGNFIT_MODELS:
                wordings[name].add(re.escape(f"{place} with {setting}=") + r"\S+" + re.escape(f": {reason}"))
    unlisted = {re.escape(f"{place}: {grovevote.NOT_SHOWN}") for place in every_place}
    return {name: re.compile("|".join(patterns | unlisted)) for name, patterns in wordings.items()}, \
        re.compile("|".join(unlisted))


def assert_table_s_reason(message):
    """A bundle's refusal of a model at a place is worded as its table words it: one of the row's refusals of
    that model at that place, or the reason of a model no row lists there."""
    model, rest = re.fullmatch(r"\w+ cannot export (\w+) as (.+)", message, re.S).groups()
    listed, unlisted = table_s_wordings()
    assert listed.get(model, unlisted).fullmatch(rest), f"not a refusal the bundle's table words: {message}"


def input_type_name(dtype):
    """An input's element type as a tree bundle's refusals name it: float, double, int64, bool, ..."""
    return TensorProto.DataType.Name(helper.np_dtype_to_tensor_dtype(np.dtype(dtype))).lower()


def walked_models(bundle):
    """The fitted models a tree bundle's conversion walks: its base ensemble, or each round it boosts itself."""
    base = getattr(bundle, "base_ensemble_fitted_", None)
    return [base] if base is not None else list(bundle.ensembles_)


def assert_refusal_fits_the_bundle(message, bundle, input_type):
    """A bundle's refusal of a model at a place names the bundle's input type, `input_type`, as its walk names it,
    and a model of the class it names that the bundle holds at the place it names, which the walk refuses so (on
    what it reads there, through the steps before it)."""
    from tabrix.onnx_converters.ensembles import grovevote

    what, name, place = re.match(r"\w+ cannot export ((\w+) as (.+?)): ", message).groups()
    named = re.search(r" on (\S+) input$", place)
    case_s = input_type_name(input_type)
    assert named is None or named.group(1) == case_s, f"names {named.group(1)} input, the case's is {case_s}: " \
                                                      f"{message}"
    refusals = [refusal for walked in walked_models(bundle)
                for held, at, _, refusal in grovevote.walk_model(walked, np.dtype(input_type))
                if type(held).__name__ == name and re.match(re.escape(at) + r"( with | on |$)", place)]
    assert refusals, f"names a model the bundle does not hold at that place: {message}"
    assert message.split(" cannot export ", 1)[1] in refusals, \
        f"not what the bundle's walk refuses of {what}: {refusals}, but {message}"


def held_models(steps):
    """Every estimator among `steps` and inside them, at any depth (a bundle's model, a pipeline's steps, a
    vote's members, a calibration's folds, ...)."""
    from sklearn.base import BaseEstimator

    found, seen, pending = [], set(), list(steps)
    while pending:
        item = pending.pop()
        if id(item) in seen:
            continue
        seen.add(id(item))
        if isinstance(item, (list, tuple)) or isinstance(item, np.ndarray) and item.dtype == object:
            pending.extend(np.ravel(np.asarray(item, dtype=object)) if isinstance(item, np.ndarray) else item)
        elif isinstance(item, dict):
            pending.extend(item.values())
        elif isinstance(item, BaseEstimator) or hasattr(item, "__dict__") and hasattr(item, "predict"):
            found.append(item)
            pending.extend(vars(item).values())
    return found


def leaf_count(model):
    """The number of leaves of a tree model's trees, or None for a model of no trees it can count."""
    trees = getattr(model, "estimators_", None)
    if trees is not None and all(hasattr(t, "tree_") for t in np.ravel(np.asarray(trees, dtype=object))):
        return sum(int(t.tree_.n_leaves) for t in np.ravel(np.asarray(trees, dtype=object)))
    if hasattr(model, "tree_"):
        return int(model.tree_.n_leaves)
    booster = getattr(model, "booster_", None)
    if booster is not None and hasattr(booster, "dump_model"):  # LightGBM
        return sum(tree["num_leaves"] for tree in booster.dump_model()["tree_info"])
    if hasattr(model, "get_booster"):  # XGBoost
        return sum(tree.count("leaf=") for tree in model.get_booster().get_dump())
    return None


# Tree models whose graphs split on thresholds in the input's element type
SPLITTING = ("LGBMClassifier", "LGBMRegressor", "HistGradientBoostingClassifier", "HistGradientBoostingRegressor")


def beyond_integers_of(classes, held_as):
    """Whether whole-numbered classes hold one that `held_as` ("int32" or "float32") does not, compared as Python's
    integers, exact whatever the classes' dtype."""
    classes = np.asarray(classes)
    if classes.dtype.kind not in "iuf" or not np.all(classes % 1 == 0):
        return False
    whole = [int(value) for value in classes.tolist()]
    if held_as == "int32":
        return not all(-2**31 <= value < 2**31 for value in whole)
    return not all(int(np.float32(value)) == value for value in whole)


# The dtypes the steps' graphs compute in and give (graphkit's numeric tensor types): an input of another element
# type is refused, but for its reason where a step refuses one of these, and so is a result Python gives in another.
COMPUTED_DTYPES = tuple(np.dtype(name) for name in ("bool", "int32", "int64", "float32", "float64"))


def labels_in(dtype):
    """Whether a tree bundle gives labels of `dtype` as they are: integers, bool and floats, which a tensor type of the
    export holds."""
    return dtype.kind in "biu" or dtype in (np.float16, np.float32, np.float64)


def label_writers(bundle, input_type):
    """The classes of the models whose graphs write a tree bundle's label, on input of `input_type`: those its walk
    finds at the bundle's place, but a pipeline, whose last step labels there."""
    from sklearn.pipeline import Pipeline

    from tabrix.onnx_converters.ensembles import grovevote

    return {type(held).__name__ for walked in walked_models(bundle)
            for held, at, _, _ in grovevote.walk_model(walked, np.dtype(input_type))
            if at == "the bundle's model" and not isinstance(held, Pipeline)}


def fitted_width(model):
    """The number of columns `model` was fitted on, as it records it: scikit-learn's n_features_in_, corvane's names of
    the columns, a Sieve's columns kept and analysed; None where it records none."""
    if hasattr(model, "n_features_in_"):
        return model.n_features_in_
    if getattr(model, "col_names_", None) is not None:
        return len(model.col_names_)
    if getattr(model, "significant_columns", None) is not None:
        return len(model.significant_columns) + len(model.nonsignificant_columns)
    return None


def python_results(steps, input_type, owner):
    """The dtypes Python gives for what the steps of the class `owner` compute (a transform, else a predict; a Relay's
    model's transform, on what the Relay reads): the steps in turn, each on a row of zeros of what the one before gives
    (the first: `input_type`), at the width it was fitted on. A tree bundle hands the models it holds floating numbers,
    for which the steps give no dtype beyond the export's."""
    import copy
    import warnings

    def result(model, dtype, width):
        compute = copy.deepcopy(model)  # a transform may record what it saw
        compute = compute.transform if hasattr(compute, "transform") else compute.predict
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return np.asarray(compute(np.zeros((1, fitted_width(model) or width), dtype)))

    found, dtype, width = set(), np.dtype(input_type), 1
    for step in steps:
        inner = getattr(step, "trobj", None)
        try:
            if type(inner).__name__ == owner:
                found.add(result(inner, dtype, width).dtype)
            given = result(step, dtype, width)
        except Exception:  # noqa: BLE001  (the steps after it read what it cannot give)
            break
        if type(step).__name__ == owner:
            found.add(given.dtype)
        dtype, width = given.dtype, given.shape[-1] if given.ndim == 2 else 1
    return found


def takes_booleans(model):
    """Whether Python's transform of the fitted `model` takes a row of booleans at the width it was fitted on."""
    import copy

    try:
        copy.deepcopy(model).transform(np.zeros((1, fitted_width(model) or 1), bool))
    except Exception:  # noqa: BLE001  (any refusal of Python's)
        return False
    return True


def python_takes(model, text, width=1):
    """The dtype of what Python's transform (else predict) of `model` gives for a row of the text `text` at the width
    it was fitted on (else `width`), or None where it refuses it."""
    import copy
    import warnings

    compute = copy.deepcopy(model)
    compute = compute.transform if hasattr(compute, "transform") else compute.predict
    try:
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return np.asarray(compute(np.full((1, fitted_width(model) or width), text, dtype=object))).dtype
    except Exception:  # noqa: BLE001  (any refusal of Python's)
        return None


def lightgbm_boolean(value):
    """A boolean parameter as LightGBM reads it: its text up to the first blank, "true" or "+" as True, "false" or
    "-" as False, in any case; any other text as it is."""
    text = str(value)
    read = text.split(maxsplit=1)[0].lower() if text.strip() else text
    return {"true": "True", "+": "True", "false": "False", "-": "False"}.get(read, text)


def settings_of(model, input_type):
    """Each setting of the fitted `model`, with the texts its value is read as: its parameters as they are (a number
    as a float too); LightGBM's model text, aliases resolved, and a classifier's pred_early_stop as LightGBM reads a
    boolean; XGBoost's configuration, its `missing` and `leaves` ("nonfinite" where a leaf is no finite number); the
    options nocl and zipmap, True for a classifier of text classes, or on double input (`input_type`), whose
    probabilities skl2onnx zips by default."""
    import json
    import numbers

    settings = collections.defaultdict(set)
    params = model.get_params(deep=False) if hasattr(model, "get_params") else {}
    for name, value in params.items():
        settings[name].add(str(value))
        if isinstance(value, numbers.Real) and not isinstance(value, bool):
            settings[name].add(str(float(value)))
    booster = getattr(model, "booster_", None)
    if booster is not None and hasattr(booster, "model_to_string"):  # LightGBM
        text = booster.model_to_string().split("\nparameters:\n", 1)[-1].split("end of parameters", 1)[0]
        for name, value in re.findall(r"^\[(\w+): (.*)\]$", text, re.M):
            settings[name].add(value)
        if hasattr(model, "classes_") and "pred_early_stop" in params:
            settings["pred_early_stop"].add(lightgbm_boolean(params["pred_early_stop"]))
    if hasattr(model, "get_booster"):  # XGBoost
        learner = json.loads(model.get_booster().save_config())["learner"]
        settings["booster"].add(learner["gradient_booster"]["name"])
        settings["num_target"].add(str(learner["learner_model_param"]["num_target"]))
        settings["objective"].add(learner["objective"]["name"])
        settings["missing"].add(str(float(model.missing)))
        dumps = model.get_booster().get_dump()
        leaves = [float(leaf) for tree in dumps for leaf in re.findall(r"leaf=([^,\s]+)", tree)]
        settings["leaves"].add("finite" if np.all(np.isfinite(leaves)) else "nonfinite")
    if hasattr(model, "classes_"):
        settings["nocl"].add(str(np.asarray(model.classes_).dtype.kind in "OUS"))
        settings["zipmap"].add(str(np.dtype(input_type) == np.float64))
    return settings


def input_facts(inputs):
    """(name, tensor type's class name, width or None where it is open) of each of the initial types `inputs`."""
    import numbers

    facts = []
    for name, declared in inputs:
        shape = list(declared.shape)
        width = shape[1] if len(shape) == 2 and isinstance(shape[1], numbers.Integral) else None
        facts.append((name, type(declared).__name__, None if width is None else int(width)))
    return facts


def input_at_column(facts, position):
    """The index of the input that column `position` falls on, counting the inputs' columns side by side (a negative
    position from the end), or of the input whose open width leaves it unplaced; None past the columns."""
    widths = [width for _, _, width in facts]
    if position < 0:
        if None in widths:  # where the end lies is not known
            return len(facts) - 1
        position += sum(widths)
    if position < 0:
        return None
    offset = 0
    for k, width in enumerate(widths):
        if width is None or position < offset + width:
            return k
        offset += width
    return None


def assert_inputs_fit(message, owner, steps, input_type, inputs):
    """What a refusal states of the inputs the step `owner` reads holds for the case's `inputs` (the conversion's
    initial types), where the step reads them, as the first of `steps` or a model they hold: the widths they hold
    side by side, open ones among them, the names, widths and types of those it names, text and numeric inputs
    joined, and a Wringer's list entries for their columns. A refusal that states them needs the inputs; one of a
    later step of `steps`, which reads what the steps before it hand on, is not checked here."""
    def is_owner(step):
        return owner in (type(step).__name__, type(getattr(step, "trobj", None)).__name__)

    if any(map(is_owner, steps[1:])) and not is_owner(steps[0]):
        return
    patterns = {
        "fitted": r"\w+ was fitted on \d+ columns, its inputs hold (at least )?(\d+)$",
        "several open": r"\w+ cannot export several inputs whose number of columns is open: ",
        "open": r"\w+ cannot export an input whose number of columns is open: ",
        "column": r"\w+ cannot export column (-?\d+): input '(.+)' holds (\d+|an open number of) columns, and the "
                  r"graph copies whole inputs$",
        "one column each": r"\w+ on several inputs needs one column per input; input '(.+)' has (\w+) columns$",
        "joined": r"\w+ cannot join text inputs with numeric inputs into one tensor$",
        "texts": r"\w+ cannot export text inputs: ",
        "hashed": r"Wringer cannot hash some columns of input '(.+)' and keep the others: ",
        "placed": r"Wringer cannot place the columns of input '(.+)': its number of columns is open$",
        "compressed": r"Wringer compresses texts: input '(.+)' has columns marked \"char_str\" but holds a (\w+)$",
        "entries": r"Wringer's \w+ has \d+ entries for (\d+) columns$",
    }
    stated = {kind: re.match(pattern, message, re.S) for kind, pattern in patterns.items()}
    stated = {kind: found for kind, found in stated.items() if found}
    if not stated:
        return
    if inputs is None:
        assert "texts" in stated, f"states what {owner} reads, and the case gives no inputs: {message}"
        return
    facts = input_facts(inputs)
    names = [name for name, _, _ in facts]
    widths = [width for _, _, width in facts]
    known, opened = sum(width for width in widths if width is not None), widths.count(None)
    texts = ["StringTensorType" == kind for _, kind, _ in facts]

    def named(name):
        assert name in names, f"names input '{name}', the case's are {names}: {message}"
        return facts[names.index(name)]

    if "fitted" in stated:
        at_least, held = stated["fitted"].group(1), int(stated["fitted"].group(2))
        assert (opened == 1 and known + 1 == held) if at_least else (opened == 0 and known == held), \
            f"the inputs hold {widths} columns: {message}"
    if "several open" in stated:
        assert opened >= 2, f"the inputs hold {widths} columns: {message}"
    if "open" in stated:
        assert opened >= 1, f"the inputs hold {widths} columns: {message}"
    if "column" in stated:
        position, name, held = stated["column"].groups()
        _, _, width = named(name)
        assert held == ("an open number of" if width is None else str(width)) and width != 1, \
            f"input '{name}' holds {width} columns: {message}"
        at = input_at_column(facts, int(position))
        assert at is not None and names[at] == name, \
            f"column {position} falls on {'no input' if at is None else names[at]} of {widths} columns: {message}"
    if "one column each" in stated:
        name, held = stated["one column each"].groups()
        _, _, width = named(name)
        assert len(facts) > 1 and held == str(width) and width != 1, f"the inputs hold {widths} columns: {message}"
    if "joined" in stated:
        assert any(texts) and not all(texts), f"the inputs are {[kind for _, kind, _ in facts]}: {message}"
    if "texts" in stated:
        assert all(texts), f"the inputs are {[kind for _, kind, _ in facts]}: {message}"
    if "hashed" in stated:
        named(stated["hashed"].group(1))
    if "placed" in stated:
        _, _, width = named(stated["placed"].group(1))
        assert width is None and len(facts) > 1, f"the inputs hold {widths} columns: {message}"
    if "compressed" in stated:
        name, held = stated["compressed"].groups()
        _, kind, _ = named(name)
        assert kind == held != "StringTensorType", f"input '{name}' is a {kind}: {message}"
    if "entries" in stated:
        assert opened == 0 and known == int(stated["entries"].group(1)), \
            f"the inputs hold {widths} columns: {message}"


def assert_refusal_fits_its_case(message, steps, input_type, inputs=None, opsets=None):
    """A refusal states facts of its case: the element type is that of the input (`input_type`, the dtype of what the
    steps read) and, but for its reason, one the steps do not compute on; text inputs are texts; the classes named
    are a step's classes_ that do not fit what the refusal names, a type of the export holds none where it says so,
    and the model it names writes the label; a result's dtype is the one Python gives and no tensor type of the export
    holds; a count of columns or classes is the fit's, of a list's entries the list's, a strategy the model's, and
    one Python's imputer refuses booleans for; the leaves and the splits are a model's held among `steps`, and its
    leaves as many as it says; double splits are refused for an ai.onnx.ml opset below 3 in `opsets` (the pinned
    OPSETS by default); a setting's value is one a model held by the step named has; what the step reads, its
    inputs' names, widths and types, is as stated (assert_inputs_fit). Other refusals pass as they are."""
    case_s = input_type_name(input_type)
    owner = re.match(r"(\w+)(?:'s)? ", message)
    if owner is None:
        return
    owner = owner.group(1)
    models = held_models(steps)
    named = [model for model in models if type(model).__name__ == owner]
    element = re.match(r"\w+ cannot export an input of element type (\w+)(?:$|: (.+))", message, re.S)
    if element:
        element, reason = element.groups()
        assert element == case_s, f"names {element} input, the case's is {case_s}: {message}"
        if reason is None:
            assert element not in map(input_type_name, COMPUTED_DTYPES), f"the steps compute on {element}: {message}"
        else:
            strategy = re.search(r"strategy[ =]'?(\w+)", reason)
            assert element == "bool" and strategy, f"refuses {element} for no strategy: {message}"
            imputers = [model for model in held_models(named) if getattr(model, "strategy", None) == strategy.group(1)]
            assert imputers, f"names a strategy {owner} holds no imputer of: {message}"
            assert not all(map(takes_booleans, imputers)), \
                f"its imputers of the strategy {strategy.group(1)} take booleans in Python: {message}"
    text = re.match(r"\w+ cannot export text inputs: (.+)$", message, re.S)
    if text:
        assert case_s == "string", f"refuses text inputs, the case's input is {case_s}: {message}"
        assert named, f"names no step of the case: {message}"
        widths = [width for _, _, width in input_facts(inputs or [])]
        width = sum(widths) if widths and None not in widths else 1
        if text.group(1).endswith("numbers"):
            assert all(python_takes(model, "a", width) is None for model in named), \
                f"Python's {owner} takes texts: {message}"
        elif text.group(1) == "Python parses them into float64":
            assert all(python_takes(model, "1", width) == np.float64 for model in named), \
                f"Python's {owner} does not parse texts into float64: {message}"
    if re.match(r"\w+ cannot export its classes:", message):
        assert named and all(hasattr(model, "classes_") for model in named), f"names no classifier: {message}"
        classes = np.asarray(named[0].classes_)
        through = re.search(r"skl2onnx's graph of (\w+) labels through them as (int32|float32), ", message)
        if through:
            writer, held_as = through.groups()
            writers = set().union(*(label_writers(model, input_type) for model in named))
            assert writer in writers, f"names {writer}, the label's writers are {sorted(writers)}: {message}"
            assert held_as == "int32" or case_s == "float", f"labels through float32 on {case_s} input: {message}"
            assert beyond_integers_of(classes, held_as), f"its classes {classes} fit {held_as}: {message}"
        elif "they pass int64's range" in message:
            assert classes.dtype.kind == "u" and classes.max() > np.iinfo(np.int64).max, \
                f"its classes {classes} fit int64: {message}"
        else:
            gives = re.search(r"Python gives them as (\S+), which no tensor type of the export holds$", message)
            assert gives and gives.group(1) == classes.dtype.name, f"its classes are {classes.dtype}: {message}"
            assert not labels_in(classes.dtype), f"the export labels in {classes.dtype}: {message}"
    result = re.match(r"\w+ cannot export its result: Python gives (\S+), which no tensor type of the export holds$",
                      message)
    if result:
        given = python_results(steps, input_type, owner)
        assert result.group(1) in {dtype.name for dtype in given}, f"Python gives {given} there: {message}"
        assert np.dtype(result.group(1)) not in COMPUTED_DTYPES, f"the export computes in {result.group(1)}: {message}"
    if re.match(r"\w+ cannot export a classifier fitted on one class:", message):
        fitted = [len(model.classes_) for model in named if hasattr(model, "classes_")]
        assert 1 in fitted, f"the models named were fitted on {fitted} classes: {message}"
    count = re.match(r"\w+ was fitted on (\d+) columns, its inputs hold (at least )?(\d+)$", message)
    if count:
        fitted, at_least, held = int(count.group(1)), count.group(2), int(count.group(3))
        assert held > fitted if at_least else held != fitted, f"its inputs hold what it was fitted on: {message}"
    count = count or re.match(r"\w+ cannot export several inputs whose number of columns is open: it reads the (\d+) "
                              r"columns it was fitted on$", message)
    if count:
        widths = [fitted_width(model) for model in named]
        assert int(count.group(1)) in widths, f"the models named were fitted on {widths} columns: {message}"
    entries = re.match(r"\w+'s (\w+) has (\d+) entries for (\d+) columns$", message)
    if entries:
        setting, held, columns = entries.group(1), int(entries.group(2)), int(entries.group(3))
        lengths = [len(getattr(model, setting)) for model in named if getattr(model, setting, None) is not None]
        assert held in lengths and held != columns, f"the models named hold {setting} of {lengths} entries: {message}"
    leaves = re.match(r"\w+ cannot export its \w+: its (\d+) leaves are more than float32 numbers", message)
    if leaves:
        counts = [leaf_count(model) for model in held_models(named)]
        assert int(leaves.group(1)) in counts, f"the models named hold {counts} leaves: {message}"
        assert int(leaves.group(1)) >= 2**24, f"float32 numbers {leaves.group(1)} leaves exactly: {message}"
    if re.match(r"\w+ cannot export its double splits:", message):
        assert any(type(model).__name__ in SPLITTING for model in held_models(named)), \
            f"names no model that splits on thresholds, nor one that holds one: {message}"
        assert case_s != "float", f"double splits on float input: {message}"
        ml = dict(OPSETS if opsets is None else opsets).get("ai.onnx.ml", 1)
        assert ml < 3, f"converted for ai.onnx.ml opset {ml}, which holds double splits: {message}"
    setting = re.match(r"\w+ cannot export (\w+)=(\S+): ", message)
    if setting:
        held = [settings_of(model, input_type).get(setting.group(1), set()) for model in held_models(named)]
        assert any(setting.group(2) in values for values in held), \
            f"no model {owner} holds has {setting.group(1)}={setting.group(2)}: {message}"
    assert_inputs_fit(message, owner, steps, input_type, inputs)


def assert_listed_refusal(error, steps, input_type, inputs=None, opsets=None):
    """`error` names one of `steps` (or the transform a `Relay` among them wraps) and is one of the
    refusals the README lists, and fits its case (assert_refusal_fits_its_case, on the conversion's initial types
    `inputs` and target `opsets`, where given); a tree bundle's refusal of a model at a place, one its table words,
    that fits the bundle among `steps` on input of `input_type`, the dtype of what the steps read
    (assert_refusal_fits_the_bundle)."""
    message = str(error)
    names = {type(s).__name__ for s in steps} | {type(s.trobj).__name__ for s in steps if hasattr(s, "trobj")}
    assert any(name in message for name in names), message
    assert any(p.fullmatch(message) for p in listed_refusals()), f"not a refusal the README lists: {message}"
    assert_refusal_fits_its_case(message, steps, input_type, inputs, opsets)
    bundle_s = re.match(rf"({'|'.join(BUNDLES)}) cannot export \w+ as ", message)
    if bundle_s:
        assert_table_s_reason(message)
        bundles = [s for s in steps if type(s).__name__ == bundle_s.group(1)]
        assert bundles, f"names no bundle among the steps: {message}"
        assert_refusal_fits_the_bundle(message, bundles[0], input_type)
