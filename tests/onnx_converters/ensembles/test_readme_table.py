"""The README's tables of what a tree bundle converts and refuses, and of what a pipeline's step hands on, are the
converters' MODEL_TABLE and STEP_HANDINGS, written out: a row or a refusal added to them and not to the README fails
here. Rewrite them with
`PYTHONPATH=python:standins python -m tests.onnx_converters.ensembles.test_readme_table`."""
import pathlib
import sys

from tabrix.onnx_converters.ensembles import grovevote

README = pathlib.Path(__file__).resolve().parents[3] / "README.md"
BEGIN = "<!-- The tree bundles' table, written from MODEL_TABLE by tests/onnx_converters/ensembles/test_readme_table.py -->"
END = "<!-- End of the tree bundles' table -->"


def cell(texts):
    return ", ".join(f"`{text}`" if " " not in text else text for text in texts)


def where(rows):
    """Models and the places at which a refusal applies, a row's at a time."""
    return "; ".join(f"{cell(models)} as {', '.join(places)}" for models, places in rows)


def tables():
    """The table's rows (models and their places), then each of its refusals once, with every row that holds it."""
    lines = ["| models | converted as |", "|---|---|"]
    refusals = {}
    for _, models, places, row_refusals in grovevote.MODEL_TABLE:
        lines.append(f"| {cell(models)} | {', '.join(places)} |")
        for refusal in row_refusals:
            refusals.setdefault(refusal, []).append((models, places))
    lines += ["", "| refused | reading | models as | reason |", "|---|---|---|---|"]
    for (setting, on, reason), rows in refusals.items():
        lines.append(f"| {setting or 'the model'} | {on or 'anything'} | {where(rows)} | {reason} |")
    lines += ["", "| steps | where | hand on |", "|---|---|---|"]
    for _, steps, hands, condition in grovevote.STEP_HANDINGS:
        lines.append(f"| {cell(steps)} | {condition or 'always'} | {hands} |")
    lines.append("| any other step | always | floating numbers computed otherwise |")
    return "\n".join(lines)


def readme_with_tables(text):
    before, rest = text.split(BEGIN + "\n", 1)
    _, after = rest.split(END, 1)
    return f"{before}{BEGIN}\n{tables()}\n{END}{after}"


def test_the_readme_lists_the_table_and_every_refusal_in_it():
    text = README.read_text()
    assert text == readme_with_tables(text), f"the README's tables are not the converters'; rewrite them: {__doc__}"


if __name__ == "__main__":
    README.write_text(readme_with_tables(README.read_text()))
    sys.exit(0)
