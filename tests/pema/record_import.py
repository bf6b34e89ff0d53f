"""Imports one tabrix.pema module against a recording fake of pema and of the
shared schemas, and prints what the import did as JSON.

    python record_import.py MODULE [--without-shared NAME] [--failing-customize]
                                   [--without-property NAME]

--failing-customize makes the customisation with tags raise CustomizeError;
--without-property leaves a hyper-parameter out of the operators' schemas.
Printed: {"events": [...], "module": {...}} or, when the import fails,
{"events": [...], "error": [type name, message], "raised_by_pema": whether it
is the very exception object that the fake pema raised}. Events:
    ["import", name, fromlist, level]    each import of pema, of tabrix, or relative
    ["get", module, name]                a function or class looked up on a fake module
    ["schema", class, args, kwargs]      a schema object made (its value: {class: args or kwargs})
    ["factory", name, kwargs]            a shared schema factory called
    ["make_operator", args]              operators come out as "op1", "op2", ...
    ["customize_schema", op, args, kwargs]
    ["set_docstrings", op]
    ["call", name]                       a schema method of the pipeline library's XGBoost operator
"""
import builtins
import importlib
import json
import sys
import types

# The wrapped classes' modules and the libraries the wrappers import, loaded
# before the recording starts so that only the wrappers' own imports show.
import numpy  # noqa: F401
import pandas  # noqa: F401
import tabrix.corvane.transforms.fexcore  # noqa: F401
import tabrix.estimators.xgboost  # noqa: F401
import tabrix.transformers.date_time.calendarize  # noqa: F401
import tabrix.transformers.exportable  # noqa: F401
import tabrix.transformers.wordmill  # noqa: F401

try:
    import xgboost  # noqa: F401
except ImportError:
    pass

RECORDED_IMPORTS = ("pema", "tabrix", "numpy", "pandas", "warnings", "xgboost")

events = []
SCHEMA_CLASSES = ["JSON", "AllOf", "AnyOf", "Array", "Enum", "Bool", "Float", "Object"]
SHARED = [
    "_hparam_sel_cols_ids_must_keep", "_hparams_sel_additional_col_count_to_keep", "_hparams_sel_ptype",
    "_hparams_tans_class", "_hparams_transformer_name", "_hparams_tgraph", "_hparams_apply_all",
    "_hparams_col_names", "_hparam_col_dtypes", "_hparams_col_as_json_objects", "_hparam_activate_flag_active",
    "_hparam_activate_flag_features", "_hparam_activate_flag_unmodified", "_hparam_dtypes_list",
]
FACTORIES = [
    "_hparams_fun_pointer", "_hparams_datatypes", "_hparams_feat_constraints", "_hparam_column_headers_list",
    "_hparams_column_index_list",
]


def plain(value):
    """JSON form of a recorded value."""
    if isinstance(value, Recorded):
        return value.value
    if isinstance(value, FakeOperator):
        return value.token
    if isinstance(value, FakeXGBoostOperator):
        return "the pipeline library's XGBoost operator"
    if isinstance(value, type):
        return "class " + value.__name__
    if isinstance(value, types.FunctionType):
        return "function " + value.__name__
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


class Recorded:
    def __init__(self, value):
        self.value = value


class RecordingModule(types.ModuleType):
    def __getattribute__(self, name):
        value = super().__getattribute__(name)
        if not name.startswith("__") and not isinstance(value, types.ModuleType):
            events.append(["get", super().__getattribute__("__name__"), name])
        return value


def schema_class(name):
    def make(*args, **kwargs):
        events.append(["schema", name, plain(args), plain(kwargs)])
        return Recorded({name: plain(args) if args and not kwargs else plain(kwargs) if not args else
                         {"args": plain(args), "kwargs": plain(kwargs)}})

    make.__name__ = name
    return make


class CustomizeError(Exception):
    pass


def option_value(option):
    return sys.argv[sys.argv.index(option) + 1] if option in sys.argv else None


class FakeOperator:
    live = []
    raised = None

    def __init__(self, hyperparams=()):
        FakeOperator.live.append(self)
        self.token = f"op{len(FakeOperator.live)}"
        kept = [h for h in hyperparams if h != option_value("--without-property")]
        self._schemas = {"properties": {"hyperparams": {"allOf": [{"properties": {h: {} for h in kept}}]}}}

    def customize_schema(self, *args, **kwargs):
        events.append(["customize_schema", self.token, plain(args), plain(kwargs)])
        if "--failing-customize" in sys.argv and "tags" in kwargs:
            FakeOperator.raised = CustomizeError("customize_schema failed")
            raise FakeOperator.raised
        names = list(self._schemas["properties"]["hyperparams"]["allOf"][0]["properties"])
        return FakeOperator(names + [k for k in kwargs if k not in ("relevantToOptimizer", "tags")])


def shown(arg):
    owner = next((op for op in FakeOperator.live if op._schemas is arg), None)
    return owner.token + "._schemas" if owner else plain(arg)


def make_operator(*args):
    events.append(["make_operator", [shown(a) for a in args]])
    op = FakeOperator()
    if len(args) > 1:
        op._schemas = args[1]
    return op


class FakeXGBoostOperator:
    """The pipeline library's XGBoost classifier operator: each schema method records its call."""

    def __getattr__(self, name):
        def method():
            events.append(["call", name])
            return {"schema": name}

        return method


def set_docstrings(op):
    events.append(["set_docstrings", op.token])


def install_fakes(without):
    pema = RecordingModule("pema")
    pema.__path__ = []
    modules = {"pema": pema}
    for sub, contents in [
        ("operators", {"make_operator": make_operator}),
        ("docstrings", {"set_docstrings": set_docstrings}),
        ("schemas", {name: schema_class(name) for name in SCHEMA_CLASSES}),
        ("lib", {}),
        ("lib.xgboost", {}),
        ("lib.xgboost.xgb_classifier", {"XGBClassifier": FakeXGBoostOperator()}),
    ]:
        module = RecordingModule("pema." + sub)
        for key, value in contents.items():
            setattr(module, key, value)
        parent = modules["pema." + sub.rpartition(".")[0]] if "." in sub else pema
        setattr(parent, sub.rpartition(".")[2], module)
        if sub.startswith("lib") and not sub.endswith("xgb_classifier"):
            module.__path__ = []
        modules["pema." + sub] = module
    shared = RecordingModule("tabrix.pema._common_schemas")
    for name in SHARED:
        if name != without:
            setattr(shared, name, Recorded({"shared": name}))
    for name in FACTORIES:
        def factory(*, description, _name=name):
            events.append(["factory", _name, {"description": description}])
            return Recorded({"factory": _name, "description": description})

        factory.__name__ = name
        setattr(shared, name, factory)
    modules["tabrix.pema._common_schemas"] = shared
    sys.modules.update(modules)


def main():
    module_name = "tabrix.pema." + sys.argv[1]
    install_fakes(option_value("--without-shared"))
    real_import = builtins.__import__

    def recording_import(name, globals=None, locals=None, fromlist=(), level=0):
        if level or name.split(".")[0] in RECORDED_IMPORTS:
            events.append(["import", name, list(fromlist) if fromlist else None, level])
        return real_import(name, globals, locals, fromlist, level)

    builtins.__import__ = recording_import
    try:
        module = importlib.import_module(module_name)
    except Exception as error:  # reported to the test
        builtins.__import__ = real_import
        print(json.dumps({"events": events, "error": [type(error).__name__, str(error)],
                          "raised_by_pema": error is FakeOperator.raised}))
        return
    builtins.__import__ = real_import
    names = [n for n in vars(module) if not n.startswith("__")]
    op_name = next(n for n in names if isinstance(getattr(module, n), FakeOperator))
    state = {
        "operator": [op_name, getattr(module, op_name).token],
        "schema_with_metadata": module.schema_with_metadata,
        "globals": {n: plain(getattr(module, n)) if not isinstance(getattr(module, n), types.ModuleType)
                    else "module " + getattr(module, n).__name__ for n in names},
    }
    print(json.dumps({"events": events, "module": state}))


if __name__ == "__main__":
    main()
