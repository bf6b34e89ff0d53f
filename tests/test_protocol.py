"""The estimator protocol on classes built in C++: signatures, clone, pickle, copy, pipelines and pools."""
import copy
import importlib
import inspect
import multiprocessing
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.pipeline import Pipeline

from tabrix.corvane.transforms import fexcore


def own_callables(module_name):
    module = importlib.import_module(module_name)
    for name, value in vars(module).items():
        if callable(value) and getattr(value, "__module__", None) == module_name:
            yield name, value


def test_every_class_and_function_has_a_signature(native_module):
    for name, value in own_callables(native_module):
        target = value.__init__ if inspect.isclass(value) else value
        if inspect.isclass(value) and target is object.__init__:
            continue
        assert isinstance(inspect.signature(target), inspect.Signature), name


def test_functions_pickle_by_name(native_module):
    for name, value in own_callables(native_module):
        assert pickle.loads(pickle.dumps(value)) is value, name


def fitted_unomap():
    X = np.arange(1.0, 13.0).reshape(4, 3)
    t = fexcore.UnoMap(np.sqrt, name="sqrt", datatypes=["float"])
    return t.fit(X, None, col_names=["a", "b", "c"], col_dtypes=[X.dtype] * 3), X


def test_a_cpp_transform_round_trips():
    t, X = fitted_unomap()
    expected = t.transform(X)
    assert str(inspect.signature(fexcore.UnoMap)).startswith("(fun, name=None, datatypes=None")
    assert repr(t).startswith("tabrix.corvane.transforms.fexcore.UnoMap(fun = numpy.sqrt, name = 'sqrt'")
    fresh = clone(t)
    assert type(fresh) is fexcore.UnoMap and fresh.get_params() == t.get_params()
    assert not hasattr(fresh, "colids_")
    for twin in (pickle.loads(pickle.dumps(t)), copy.deepcopy(t)):
        np.testing.assert_array_equal(twin.transform(X), expected)
        assert twin.new_column_names_ == ["sqrt(a)", "sqrt(b)", "sqrt(c)"]


def test_a_cpp_transform_in_a_pipeline():
    t, X = fitted_unomap()
    pipeline = Pipeline([("sqrt", clone(t))])
    out = pipeline.fit(X, None, sqrt__col_names=["a", "b", "c"], sqrt__col_dtypes=[X.dtype] * 3).transform(X)
    np.testing.assert_array_equal(out, t.transform(X))


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_bound_methods_of_a_cpp_transform_run_in_a_pool(method):
    t, X = fitted_unomap()
    with multiprocessing.get_context(method).Pool(2) as pool:
        columns = pool.starmap(t.exec_tr, [(i, X) for i in range(3)])
    for i, column in enumerate(columns):
        np.testing.assert_array_equal(np.ravel(column), np.sqrt(X[:, i]))


def test_signatures_show_annotations():
    from tabrix.utils import arrkit

    sig = inspect.signature(arrkit.numpy_truthnum)
    assert [p.annotation for p in sig.parameters.values()] == ["np.array", "list"]
    assert arrkit.isint.__annotations__ == {}


@pytest.mark.parametrize("args, kwargs, outcome", [
    (("é a",), {}, " a"),
    ((), {"text": "é a"}, " a"),
    ((), {}, "replace_unicode() missing 1 required argument: 'text'"),
    (("a", "b"), {}, "replace_unicode() takes 1 positional argument but 2 were given"),
    (("a",), {"text": "b"}, "replace_unicode() got multiple values for argument 'text'"),
    ((), {"txt": "b"}, "replace_unicode() got an unexpected keyword argument 'txt'"),
])
def test_native_functions_take_arguments_as_python_functions_do(args, kwargs, outcome):
    from tabrix.transformers.wordmill import replace_unicode

    for call in (replace_unicode, replace_unicode.__call__):
        if outcome.startswith("replace_unicode()"):
            with pytest.raises(TypeError) as raised:
                call(*args, **kwargs)
            assert str(raised.value) == outcome
        else:
            assert call(*args, **kwargs) == outcome


def test_native_functions_bind_as_methods_do():
    from tabrix.transformers.wordmill import SmallDataTextDetector

    fit = vars(SmallDataTextDetector)["fit"]
    assert SmallDataTextDetector.fit is fit and fit.__get__(None, SmallDataTextDetector) is fit
    detector = SmallDataTextDetector()
    bound = detector.fit
    assert bound.__self__ is detector and bound.__func__ is fit
    assert fit.__get__(detector).__self__ is detector
