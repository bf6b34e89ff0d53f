"""Docstrings of operators, generated from their schemas."""


def _type_text(schema):
    if "type" in schema:
        return str(schema["type"])
    if "enum" in schema:
        return "enum " + repr(schema["enum"])
    for key in ("anyOf", "allOf"):
        if key in schema:
            return (" or " if key == "anyOf" else " and ").join(_type_text(part) for part in schema[key])
    return "any"


def set_docstrings(op):
    """Sets ``op.__doc__``: the operator's description, then one entry per
    hyper-parameter with its type, default and description."""
    schemas = op._schemas
    lines = [schemas.get("description", "")]
    first = schemas["properties"]["hyperparams"]["allOf"][0]
    properties = first.get("properties", {})
    if properties:
        lines += ["", "Parameters", "----------"]
        for name, schema in properties.items():
            entry = f"{name} : {_type_text(schema)}"
            if "default" in schema:
                entry += f", default {schema['default']!r}"
            lines.append(entry)
            if "description" in schema:
                lines += ["    " + line for line in schema["description"].splitlines()]
    op.__doc__ = "\n".join(lines)
