"""Schema classes. Each object describes one JSON-Schema dictionary, which
``to_dict()`` returns as a new, independent dict on every call.

Keyword arguments that a caller leaves out stay out of the dictionary: a
schema made without ``default`` has no "default" key, one made with
``default=None`` has "default": None.
"""
import copy


class _NotGiven:
    __slots__ = ()

    def __repr__(self):
        return "NOT_GIVEN"


NOT_GIVEN = _NotGiven()


def _plain(value):
    """`value` as plain JSON data: schema objects nested in it become dicts."""
    if isinstance(value, Schema):
        return value.to_dict()
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(item) for item in value]
    return copy.deepcopy(value)


class Schema:
    """Base of the schema classes: an ordered list of (key, value) entries."""

    def __init__(self, *entries):
        self._entries = [(key, value) for key, value in entries if value is not NOT_GIVEN]

    def to_dict(self):
        return {key: _plain(value) for key, value in self._entries}

    def __repr__(self):
        return f"{type(self).__name__}({self.to_dict()!r})"


class JSON(Schema):
    """A schema given as a plain dictionary (copied: later changes to it do not reach the schema)."""

    def __init__(self, body):
        if not isinstance(body, dict):
            raise TypeError(f"JSON schema must be a dict, not {type(body).__name__}")
        super().__init__(*copy.deepcopy(body).items())


class Object(Schema):
    """An object; every keyword besides the three below is a property."""

    def __init__(self, *, desc=NOT_GIVEN, additionalProperties=NOT_GIVEN, required=NOT_GIVEN, **properties):
        super().__init__(
            ("description", desc),
            ("type", "object"),
            ("additionalProperties", additionalProperties),
            ("required", NOT_GIVEN if required is NOT_GIVEN else list(required)),
            ("properties", dict(properties) if properties else NOT_GIVEN),
        )


class AllOf(Schema):
    def __init__(self, types, *, desc=NOT_GIVEN):
        super().__init__(("description", desc), ("allOf", list(types)))


class AnyOf(Schema):
    def __init__(self, types, *, desc=NOT_GIVEN, default=NOT_GIVEN):
        super().__init__(("description", desc), ("anyOf", list(types)), ("default", default))


class Array(Schema):
    def __init__(self, *, items=NOT_GIVEN, desc=NOT_GIVEN, default=NOT_GIVEN):
        super().__init__(("description", desc), ("type", "array"), ("items", items), ("default", default))


class Enum(Schema):
    def __init__(self, values, *, desc=NOT_GIVEN, default=NOT_GIVEN):
        super().__init__(("description", desc), ("enum", list(values)), ("default", default))


class Bool(Schema):
    def __init__(self, *, desc=NOT_GIVEN, default=NOT_GIVEN):
        super().__init__(("description", desc), ("type", "boolean"), ("default", default))


class Float(Schema):
    def __init__(self, *, desc=NOT_GIVEN, default=NOT_GIVEN):
        super().__init__(("description", desc), ("type", "number"), ("default", default))
