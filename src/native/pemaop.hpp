// Operators of the pipeline library `pema` made from components of the
// package: the one routine that every tabrix.pema module's init runs.
//
// A wrapper module is its declaration:
//
//   PYBIND11_MODULE(wholemap, m) {
//     tabrix::make_pema_operator(m, {
//         .name = "WholeMap",                                   // operator; class _WholeMapImpl
//         .wrapped = "tabrix.corvane.transforms.fexcore.WholeMap",
//         .sentence = "Feature transformation that applies at the data level, such as PCA.",
//         .schema_classes = {"JSON", "AllOf", "Array", "Object"},
//         .shared = {"_hparams_tans_class", ...},               // from tabrix.pema._common_schemas
//         .data = tabrix::pema_data_two_dimensional,
//         .hyperparams = R"({"tans_class": "$_hparams_tans_class", ...})",
//         .transient = {"tans_class", "name"},
//         .fit = tabrix::PemaFit::x_y_keywords,
//     });
//   }
//
// and the routine runs, in this order, binding each result as a module global:
//   1  imports: `first_imports`, pema.docstrings, pema.operators, `extra_imports`, the schema
//      classes from pema.schemas, the wrapped class's module (binds `tabrix`),
//      the shared schemas from the sibling _common_schemas; then `after_imports`
//   2  the implementation class _<name>Impl (or `impl_class`)
//   3  <name> = pema.operators.make_operator(_<name>Impl)
//   4  <name> = <name>.customize_schema(Object(desc=<docstring>, hyperparams=..., <data>...))
//   5  <name> = <name>.customize_schema(relevantToOptimizer=[], <hyperparams>...)
//   6  <name> = <name>.customize_schema(tags=<tags>)
//   7  schema_with_metadata = <name>._schemas
//   8  schema_with_metadata["import_from"] = the wrapped class's module
//   9  "transient": "alwaysPrint" in the schema of each `transient` name
//   10 <name> = pema.operators.make_operator(_<name>Impl, schema_with_metadata)
//   11 pema.docstrings.set_docstrings(<name>)
// Every import goes through builtins.__import__ and every name of pema is
// looked up at the moment of its use, as the same Python statements would.
//
// The implementation class: __init__(**hyperparams) builds the wrapped class
// (looked up through its dotted path at each construction) with exactly these
// keywords into `_wrapped_model`; fit(X, y=None[, **fit_params]) calls the
// wrapped fit(X, y[, **fit_params]) and returns the implementation;
// transform(X) returns the wrapped transform(X) as it is. The hooks below
// cover the modules that deviate.
//
// Schemas are JSON text, parsed at import, in which
//   "$Name"               is a module global (a schema class, a shared schema),
//                         "$a.b" an attribute of one;
//   {"$Name": [a, b]}     calls it with positional arguments,
//   {"$Name": {"k": v}}   with keyword arguments (in their order);
//   "@any" "@1d" "@2d" "@1or2d"   are the standard pieces (any value, one-,
//                         two-, one-or-two-dimensional array), built afresh;
// everything else is literal data. Arguments are built first, in text order.
#pragma once
#include <functional>
#include <vector>

#include "native/pyclass.hpp"

namespace tabrix {
namespace py = pybind11;

// The data schemas (keywords of the first customisation after `hyperparams`).
inline constexpr const char* pema_data_two_dimensional = R"({
  "input_fit": {"$Object": {"additionalProperties": false, "required": ["X"], "X": "@2d", "y": "@any"}},
  "input_transform": {"$Object": {"additionalProperties": false, "required": ["X"], "X": "@2d"}},
  "output_transform": {"$Array": {"desc": "Features; the outer array is over samples.", "items": "@1d"}}
})";
inline constexpr const char* pema_data_one_or_two_dimensional = R"({
  "input_fit": {"$Object": {"additionalProperties": false, "required": ["X"], "X": "@1or2d", "y": "@any"}},
  "input_transform": {"$Object": {"additionalProperties": false, "required": ["X"], "X": "@1or2d"}},
  "output_transform": {"$AnyOf": {"desc": "Features; the outer array is over samples.", "types": ["@1d", "@2d"]}}
})";
inline constexpr const char* pema_transformer_tags = R"({"pre": [], "op": ["transformer"], "post": []})";
inline constexpr const char* pema_hyperparams_desc =
    "This first object lists all constructor arguments with their types, but omits constraints for "
    "conditional hyperparameters.";

enum class PemaFit {
  x_y,           // fit(X, y=None)
  x_y_keywords,  // fit(X, y=None, **fit_params), passed on
};

// `import module` (binds its first component), or `import module as alias`.
struct PemaImport {
  const char* module;
  const char* alias = nullptr;
};

struct PemaOperator {
  const char* name;     // the operator's module global; the class is _<name>Impl
  const char* wrapped;  // dotted path of the wrapped class; its module is "import_from"
  const char* sentence = nullptr;  // the docstring's own sentence
  std::vector<const char*> schema_classes;
  std::vector<const char*> shared;  // empty: _common_schemas is not imported
  const char* data = nullptr;         // JSON object: the data-schema keywords, in order
  const char* hyperparams = nullptr;  // JSON object: name -> schema, in order; null: no step 5
  std::vector<const char*> transient;
  PemaFit fit = PemaFit::x_y;

  // Deviations from the common shape.
  std::vector<const char*> required;  // empty: every hyper-parameter, in order
  const char* hyperparams_desc = pema_hyperparams_desc;
  const char* hyperparams_object = nullptr;  // a schema replacing the whole hyper-parameter object
  const char* description = nullptr;         // a docstring replacing the standard one
  const char* link_break = "\n\n";           // between the sentence and the link-target line
  const char* tags = pema_transformer_tags;
  bool docstrings = true;                    // import pema.docstrings; step 11
  std::vector<PemaImport> first_imports;     // before pema.docstrings and pema.operators
  std::vector<PemaImport> extra_imports;     // right after pema.operators
  const char* wrapped_alias = nullptr;       // bind the wrapped class once, at import, under this name
  bool keep_hyperparams = false;             // keeps `_hyperparams`: the dict the wrapped class gets
  std::function<void(py::dict& hyperparams)> amend_hyperparams;  // before the wrapped class is built
  std::function<py::object(py::object X)> convert_input;         // X of fit and transform
  std::function<py::object(py::handle self, py::handle X, py::object result)> after_transform;
  std::function<void(ClassBuilder& impl)> more_methods;  // after __init__, fit, transform
  std::function<py::object(py::module_& m)> impl_class;  // replaces the standard class; binds it
  std::function<void(py::module_& m)> after_imports;     // further imports of step 1
  // Steps 3 to 11 need this module global; when step 1 left it unbound the
  // module ends after step 2, without the operator.
  const char* needs = nullptr;
};

// The import statements of a module's own code, for its `after_imports`:
// `import <module> [as <alias>]` and `from <module> import <name> [as <alias>]`.
void pema_import(py::module_& m, const char* module, const char* alias = nullptr);
void pema_import_from(py::module_& m, const char* module, const char* name, const char* alias = nullptr);

// Runs steps 1 to 11 for `op` in module `m`; returns the final operator
// (None when `needs` stopped it).
py::object make_pema_operator(py::module_& m, const PemaOperator& op);

}  // namespace tabrix
