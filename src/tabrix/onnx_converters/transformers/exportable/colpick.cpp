// tabrix.onnx_converters.transformers.exportable.colpick: exports a fitted
// ColPick. A single input is selected by a Gather over its columns; with
// several inputs each entry of `columns` picks one whole one-column input,
// copied to its own output by an Identity.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

constexpr const char* kOwner = "ColPick";

// The positions to keep as a list of ints; None when `columns` selects
// every input (empty or None).
py::object positions_of(py::handle op) {
  py::object columns = op.attr("columns");
  return tabrix::truthy(columns) ? py::object(gk::int_list(columns)) : py::none();
}

// A selection over the columns of a single input.
bool gathers(py::handle operator_) {
  return py::len(operator_.attr("inputs")) == 1 && !positions_of(operator_.attr("raw_operator")).is_none();
}

}  // namespace

PYBIND11_MODULE(colpick, m) {
  py::module_ mod = m;
  gk::bind(mod, "onnxconverter_common", {"apply_gather", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"get_model_alias", "update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope", "Variable"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.transformers.exportable", {"ColPick"});
  m.attr("PREFIX") = "NUM_SELECTED_";

  // A single input gets one output, the gathered columns; several inputs one
  // copy per entry, each entry falling on a one-column input.
  py::object parser = tabrix::def(
      mod, "colpick_transformer_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}},
      [mod](Args& a) {
        py::object scope = a["scope"];
        py::object this_operator = gk::declare_operator(mod, scope, a["model"], a["inputs"]);
        py::object positions = positions_of(this_operator.attr("raw_operator"));
        py::object inputs = this_operator.attr("inputs");
        if (positions.is_none() || py::len(inputs) == 1)
          return gk::declare_copies(mod, scope, this_operator, py::none());
        return gk::declare_copies(mod, scope, this_operator,
                                  gk::inputs_at_columns(inputs, positions, kOwner, PyExc_IndexError));
      });

  py::object shape_calculator =
      tabrix::def(mod, "colpick_transformer_shape_calculator", {"operator"}, [mod](Args& a) {
        py::object operator_ = a["operator"];
        if (gathers(operator_))
          operator_.attr("outputs")[py::int_(0)].attr("type") = gk::gathered_type(
              operator_.attr("inputs")[py::int_(0)], py::len(positions_of(operator_.attr("raw_operator"))));
        else
          gk::retype_copies(mod, operator_);
        return py::none();
      });

  py::object converter =
      tabrix::def(mod, "colpick_transformer_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        if (gathers(operator_)) {
          py::object input = operator_.attr("inputs")[py::int_(0)];
          py::object positions = positions_of(operator_.attr("raw_operator"));
          gk::check_columns(input, positions, kOwner, PyExc_IndexError);
          gk::gather_columns(mod, scope, container, input.attr("full_name"), positions,
                             operator_.attr("output_full_names"));
          return py::none();
        }
        gk::copy_by_raw_name(mod, scope, operator_, container);
        return py::none();
      });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(parser, {{"scope", Scope}});
  gk::annotate(shape_calculator, {{"operator", Operator}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", m.attr("ModelComponentContainer")}});

  m.attr("transformer") = m.attr("ColPick");
  gk::register_converter(mod, shape_calculator, converter, parser);
}
