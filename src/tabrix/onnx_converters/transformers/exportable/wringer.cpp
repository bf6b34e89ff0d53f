// tabrix.onnx_converters.transformers.exportable.wringer: exports a fitted
// Wringer. Each string column to compress goes through one custom node
// (RemoveWhitespaces or CompressToHash) with its markers as a STRING
// initializer; every other input is copied by an Identity.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

constexpr const char* kStringColumn = "char_str";

// The column at `position` is hashed: active, marked "char_str", and a
// compress_type other than "string" (tested in that order).
bool hashed(py::handle op, Py_ssize_t position) {
  return tabrix::truthy(op.attr("activate_flag")) &&
         gk::equals(op.attr("dtypes_list")[py::int_(position)], kStringColumn) &&
         gk::differs(op.attr("compress_type"), "string");
}

}  // namespace

PYBIND11_MODULE(wringer, m) {
  py::module_ mod = m;
  gk::bind(mod, "onnxconverter_common", {"apply_identity"});
  gk::bind(mod, "skl2onnx", {"get_model_alias", "update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope", "Variable"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.transformers.exportable", {"Wringer"});

  py::object parser = tabrix::def(
      mod, "wringer_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}}, [mod](Args& a) {
        py::object scope = a["scope"];
        py::object this_operator = gk::declare_operator(mod, scope, a["model"], a["inputs"]);
        py::object op = this_operator.attr("raw_operator");
        py::object outputs = this_operator.attr("outputs");
        Py_ssize_t i = 0;
        for (py::handle input : py::list(this_operator.attr("inputs"))) {
          py::object type = input.attr("type");
          py::object shape = type.attr("shape");
          py::object out_type = hashed(op, i) ? mod.attr("DoubleTensorType")(py::arg("shape") = shape)
                                              : gk::retyped(type, shape);
          py::object name = py::str("CS_") + py::str(input.attr("full_name"));
          outputs.attr("append")(scope.attr("declare_local_variable")(name, out_type));
          ++i;
        }
        return py::list(outputs);
      });

  py::object shape_calculator =
      tabrix::def(mod, "wringer_shape_calculator", {"operator"}, [](Args&) { return py::none(); });

  py::object converter =
      tabrix::def(mod, "wringer_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object op = operator_.attr("raw_operator");
        py::list inputs(operator_.attr("inputs")), outputs(operator_.attr("outputs"));
        py::object identity = mod.attr("apply_identity");
        auto copy = [&](Py_ssize_t i) {
          identity(scope, gk::list_of(inputs[i].attr("full_name")), gk::list_of(outputs[i].attr("full_name")),
                   container);
        };
        if (!tabrix::truthy(op.attr("activate_flag"))) {
          for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(inputs.size()); ++i) copy(i);
          return py::none();
        }
        for (Py_ssize_t j = 0; j < static_cast<Py_ssize_t>(inputs.size()); ++j) {
          if (gk::differs(op.attr("dtypes_list")[py::int_(j)], kStringColumn)) {
            copy(j);
            continue;
          }
          py::object markers = op.attr("misslist_list")[py::int_(j)];
          py::object name = scope.attr("get_unique_variable_name")(py::str("misslist_") + py::str(py::int_(j)));
          container.attr("add_initializer")(name, mod.attr("onnx_proto").attr("TensorProto").attr("STRING"),
                                            gk::list_of(py::len(markers)), markers);
          const char* op_type = gk::equals(op.attr("compress_type"), "string") ? "RemoveWhitespaces" : "CompressToHash";
          container.attr("add_node")(op_type, py::arg("inputs") = gk::list_of(inputs[j].attr("full_name"), name),
                                     py::arg("outputs") = gk::list_of(outputs[j].attr("full_name")),
                                     py::arg("op_domain") = "ai.onnx.contrib", py::arg("op_version") = 1);
        }
        return py::none();
      });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope"), Variable = m.attr("Variable");
  py::object Container = m.attr("ModelComponentContainer");
  gk::annotate(parser, {{"scope", Scope}, {"inputs", py::module_::import("builtins").attr("list")}, {"return", py::module_::import("builtins").attr("list")}});
  gk::annotate(shape_calculator, {{"operator", Operator}, {"return", py::none()}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", Container}, {"return", py::none()}});

  m.attr("transformer") = m.attr("Wringer");
  gk::register_converter(mod, shape_calculator, converter, parser);
}
