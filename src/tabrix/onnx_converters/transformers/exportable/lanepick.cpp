// tabrix.onnx_converters.transformers.exportable.lanepick: exports a fitted
// LanePick. A single input is selected by a Gather over its columns; several
// one-column inputs are selected whole, each copied by an Identity.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

constexpr const char* kOwner = "LanePick";

// The positions to keep as a list of ints, read from any sequence (list,
// tuple, numpy array); None stays None.
py::object positions_of(py::handle op) {
  py::object indices = op.attr("columns_indices_list");
  return indices.is_none() ? indices : py::object(gk::int_list(indices));
}

// transform() selects: active, with at least one position.
bool selects(py::handle op) {
  if (!tabrix::truthy(op.attr("activate_flag"))) return false;
  py::object positions = positions_of(op);
  return !positions.is_none() && py::len(positions) > 0;
}

}  // namespace

PYBIND11_MODULE(lanepick, m) {
  py::module_ mod = m;
  gk::bind(mod, "onnxconverter_common", {"apply_gather", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"get_model_alias", "update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope", "Variable"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.transformers.exportable", {"LanePick"});
  m.attr("PREFIX") = "SELECTED_";

  // activate_flag and columns_indices_list and (exactly one input), evaluated
  // like Python's `and`: the first false operand, else the last. A single
  // input is gathered whatever its width, since the positions then count its
  // columns, and a one-column input may be picked more than once.
  py::object predicate = tabrix::def(
      mod, "handle_multi_feature_single_input", {"op", "operator"}, [](Args& a) -> py::object {
        py::object op = a["op"], operator_ = a["operator"];
        py::object flag = op.attr("activate_flag");
        if (!tabrix::truthy(flag)) return flag;
        py::object positions = positions_of(op);
        if (positions.is_none() || py::len(positions) == 0) return positions;
        return py::bool_(py::len(operator_.attr("inputs")) == 1);
      });

  // Several inputs: the positions must each fall on a one-column input, or
  // the copies would differ from transform(); no positions pass every input.
  py::object parser = tabrix::def(
      mod, "lanepick_transformer_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}},
      [mod](Args& a) {
        py::object scope = a["scope"];
        py::object this_operator = gk::declare_operator(mod, scope, a["model"], a["inputs"]);
        py::object op = this_operator.attr("raw_operator");
        py::object inputs = this_operator.attr("inputs");
        if (!selects(op) || py::len(inputs) == 1) return gk::declare_copies(mod, scope, this_operator, py::none());
        py::list picked = gk::inputs_at_columns(inputs, positions_of(op), kOwner, PyExc_ValueError);
        return gk::declare_copies(mod, scope, this_operator, picked);
      });

  py::object shape_calculator =
      tabrix::def(mod, "lanepick_transformer_shape_calculator", {"operator"}, [mod](Args& a) {
        py::object operator_ = a["operator"];
        py::object op = operator_.attr("raw_operator");
        if (tabrix::truthy(mod.attr("handle_multi_feature_single_input")(op, operator_)))
          operator_.attr("outputs")[py::int_(0)].attr("type") =
              gk::gathered_type(operator_.attr("inputs")[py::int_(0)], py::len(positions_of(op)));
        else
          gk::retype_copies(mod, operator_);
        return py::none();
      });

  py::object converter =
      tabrix::def(mod, "lanepick_transformer_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object op = operator_.attr("raw_operator");
        if (tabrix::truthy(mod.attr("handle_multi_feature_single_input")(op, operator_))) {
          py::object input = operator_.attr("inputs")[py::int_(0)];
          py::object positions = positions_of(op);
          gk::check_columns(input, positions, kOwner, PyExc_ValueError);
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

  m.attr("transformer") = m.attr("LanePick");
  gk::register_converter(mod, shape_calculator, converter, parser);
}
