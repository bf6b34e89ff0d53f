// tabrix.onnx_converters.transformers.exportable.lanepick: exports a fitted
// LanePick. One multi-column input is selected by a Gather over its columns;
// several inputs are selected whole, each copied by an Identity.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

// Every entry i of the list satisfies -n <= i < n.
bool within(py::handle indices, Py_ssize_t n) {
  py::int_ low(-n), high(n);
  for (py::handle i : indices) {
    if (!tabrix::truthy(tabrix::compare(low, Py_LE, i))) return false;
    if (!tabrix::truthy(tabrix::compare(i, Py_LT, high))) return false;
  }
  return true;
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

  // activate_flag and columns_indices_list and (one input) and (its width != 1),
  // evaluated like Python's `and`: the first false operand, else the last.
  py::object predicate = tabrix::def(
      mod, "handle_multi_feature_single_input", {"op", "operator"}, [](Args& a) -> py::object {
        py::object op = a["op"], operator_ = a["operator"];
        py::object flag = op.attr("activate_flag");
        if (!tabrix::truthy(flag)) return flag;
        py::object indices = op.attr("columns_indices_list");
        if (!tabrix::truthy(indices)) return indices;
        py::object inputs = operator_.attr("inputs");
        if (py::len(inputs) != 1) return py::bool_(false);
        return tabrix::compare(inputs[py::int_(0)].attr("type").attr("shape")[py::int_(1)], Py_NE, py::int_(1));
      });

  py::object parser = tabrix::def(
      mod, "lanepick_transformer_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}},
      [mod](Args& a) {
        py::object scope = a["scope"];
        py::object this_operator = gk::declare_operator(mod, scope, a["model"], a["inputs"]);
        py::object op = this_operator.attr("raw_operator");
        const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(this_operator.attr("inputs")));
        bool select = tabrix::truthy(op.attr("activate_flag"));
        py::object indices;
        if (select) {
          indices = op.attr("columns_indices_list");
          select = PyList_Check(indices.ptr()) && py::len(indices) > 0 && n != 1 && within(indices, n);
        }
        return gk::declare_copies(mod, scope, this_operator, select ? indices : py::none());
      });

  py::object shape_calculator =
      tabrix::def(mod, "lanepick_transformer_shape_calculator", {"operator"}, [mod](Args& a) {
        py::object operator_ = a["operator"];
        py::object op = operator_.attr("raw_operator");
        if (tabrix::truthy(mod.attr("handle_multi_feature_single_input")(op, operator_))) {
          py::object type = operator_.attr("inputs")[py::int_(0)].attr("type");
          py::object shape = py::make_tuple(py::none(), py::len(op.attr("columns_indices_list")));
          operator_.attr("outputs")[py::int_(0)].attr("type") = py::type::handle_of(type)(shape);
        }
        return py::none();
      });

  py::object converter =
      tabrix::def(mod, "lanepick_transformer_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object op = operator_.attr("raw_operator");
        if (tabrix::truthy(mod.attr("handle_multi_feature_single_input")(op, operator_))) {
          py::object indices = op.attr("columns_indices_list");
          py::object name = scope.attr("get_unique_variable_name")("columns_indices");
          container.attr("add_initializer")(name, mod.attr("onnx_proto").attr("TensorProto").attr("INT64"),
                                            gk::list_of(py::len(indices)), indices);
          mod.attr("apply_gather")(scope, gk::list_of(operator_.attr("inputs")[py::int_(0)].attr("full_name"), name),
                                   operator_.attr("output_full_names"), container, py::arg("axis") = 1);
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
