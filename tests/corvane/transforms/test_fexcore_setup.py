import inspect
import subprocess
import sys

import pytest

from tabrix.corvane.transforms import fexcore

DERIVED = ["SelA", "SelB", "SelC", "Relay", "IdlePass", "UnoMap", "DuoMap", "Sieve", "FreeMap", "UnoFit", "TB2",
           "WholeMap"]
PLAIN = ["DatasetS", "MakeDFReady", "TableKit", "TransformBase", "AbstractCandidatesSpaceDescriptor",
         "SingletonCandidateSpaceDescriptor", "CandidatesSpaceDescriptor"]


def test_class_bases():
    base = fexcore.CorvaneTransformer
    for name in DERIVED:
        assert getattr(fexcore, name).__bases__ == (base,), name
    for name in PLAIN:
        assert not issubclass(getattr(fexcore, name), base), name
    for name in ["DatasetS", "MakeDFReady", "TableKit"]:
        assert getattr(fexcore, name).__bases__ == (object,)


def test_public_names_in_definition_order():
    names = [n for n in vars(fexcore) if n in DERIVED + PLAIN or n.startswith("JSON_") or
             n in ("logger", "resolve_basic_datatypes")]
    assert names == [
        "JSON_FUNCTION_NAME_TOKEN", "JSON_PARAMETER_TOKEN", "JSON_TYPE_TOKEN", "JSON_TYPE_FEATURE_VALUE",
        "JSON_TYPE_FUNCTION_VALUE", "logger", "resolve_basic_datatypes", "AbstractCandidatesSpaceDescriptor",
        "SingletonCandidateSpaceDescriptor", "CandidatesSpaceDescriptor", "DatasetS", "MakeDFReady", "SelA", "SelB",
        "SelC", "Relay", "TableKit", "IdlePass", "UnoMap", "DuoMap", "Sieve", "FreeMap", "UnoFit", "TB2", "WholeMap",
        "TransformBase"]


@pytest.mark.parametrize(
    "cls, params",
    [
        ("UnoMap", "fun name=None datatypes=None feat_constraints=None tgraph=None apply_all=True col_names=None "
                   "col_dtypes=None col_as_json_objects=None"),
        ("DuoMap", "fun name datatypes1 feat_constraints1 datatypes2 feat_constraints2 tgraph=None apply_all=True "
                   "col_names=None col_dtypes=None col_as_json_objects=None"),
        ("IdlePass", "fun name datatypes feat_constraints tgraph=None"),
        ("Relay", "trobj"),
        ("SelA", "cols_ids_must_keep additional_col_count_to_keep ptype"),
        ("SelB", "cols_ids_must_keep additional_col_count_to_keep ptype eval_algo"),
        ("SelC", "colids_to_remove"),
        ("MakeDFReady", ""),
    ],
)
def test_constructor_signatures(cls, params):
    sig = inspect.signature(getattr(fexcore, cls))
    shown = " ".join(p.name if p.default is p.empty else f"{p.name}={p.default!r}" for p in sig.parameters.values())
    assert shown == params


def test_import_does_not_need_fexaddons():
    code = ("import sys; sys.modules['tabrix.corvane.transforms.fexaddons'] = None\n"
            "from tabrix.corvane.transforms import fexcore\n"
            "assert not hasattr(fexcore, 'Frequency') and fexcore.UnoMap")
    subprocess.run([sys.executable, "-c", code], check=True)
