"""Data schemas: the JSON schema of a data set, and data that carries one."""
import sys

import numpy as np

_KIND_TYPES = {"b": "boolean", "i": "integer", "u": "integer", "f": "number", "U": "string", "S": "string"}


def _item_schema(dtype):
    kind_type = _KIND_TYPES.get(np.dtype(dtype).kind)
    return {"type": kind_type} if kind_type else {"pemaType": "Any"}


def _pandas():
    return sys.modules.get("pandas")  # data cannot be a frame unless pandas is loaded


class NDArrayWithSchema(np.ndarray):
    """A numpy array that carries its data schema as ``json_schema``."""

    def __array_finalize__(self, obj):
        self.json_schema = getattr(obj, "json_schema", None)


_frame_class = None


def _frame_with_schema():
    global _frame_class
    if _frame_class is None:
        pd = _pandas()

        class DataFrameWithSchema(pd.DataFrame):
            """A frame that carries its data schema as ``json_schema``."""

            _metadata = ["json_schema"]

            @property
            def _constructor(self):
                return DataFrameWithSchema

        _frame_class = DataFrameWithSchema
    return _frame_class


def _is_frame(obj):
    pd = _pandas()
    return pd is not None and isinstance(obj, pd.DataFrame)


def to_schema(obj):
    """The data schema of `obj`: the one it carries, else one computed from a
    numpy array or a pandas frame (rows, then columns)."""
    carried = getattr(obj, "json_schema", None)
    if carried is not None:
        return carried
    if _is_frame(obj):
        rows, cols = obj.shape
        columns = [_item_schema(dtype) for dtype in obj.dtypes]
        row = {"type": "array", "minItems": cols, "maxItems": cols, "prefixItems": columns, "items": False}
    elif isinstance(obj, np.ndarray):
        if obj.ndim == 1:
            n = obj.shape[0]
            return {"type": "array", "minItems": n, "maxItems": n, "items": _item_schema(obj.dtype)}
        if obj.ndim != 2:
            raise ValueError(f"data schemas describe one- or two-dimensional arrays, not {obj.ndim} dimensions")
        rows, cols = obj.shape
        row = {"type": "array", "minItems": cols, "maxItems": cols, "items": _item_schema(obj.dtype)}
    else:
        raise TypeError(f"no data schema for {type(obj).__name__}")
    return {"type": "array", "minItems": rows, "maxItems": rows, "items": row}


def add_schema(obj, schema=None, recalc=False):
    """`obj` carrying `schema` (a numpy array becomes a view of it, a frame a
    shallow copy). Without a schema it carries the one `to_schema` gives, and
    with `recalc` a schema it already carries is computed afresh."""
    if isinstance(obj, np.ndarray):
        plain = obj.view(np.ndarray)
        make = lambda: plain.view(NDArrayWithSchema)  # noqa: E731
    elif _is_frame(obj):
        plain = _pandas().DataFrame(obj, copy=False)
        make = lambda: _frame_with_schema()(plain, copy=False)  # noqa: E731
    else:
        raise TypeError(f"cannot attach a data schema to {type(obj).__name__}")
    if schema is None:
        schema = to_schema(plain if recalc else obj)
    result = make()
    result.json_schema = schema
    return result
