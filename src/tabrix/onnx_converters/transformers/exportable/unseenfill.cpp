// tabrix.onnx_converters.transformers.exportable.unseenfill: exports a fitted
// UnseenFill. The inputs are joined into one float tensor; a custom
// ReplaceFloatValues node replaces what is not in the table of known values.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

PYBIND11_MODULE(unseenfill, m) {
  py::module_ mod = m;
  m.attr("np") = py::module_::import("numpy");
  gk::bind(mod, "onnxconverter_common", {"apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"FloatTensorType"});
  gk::bind(mod, "skl2onnx.operator_converters.common", {"concatenate_variables"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.transformers.exportable", {"UnseenFill"});

  py::object shape_calculator =
      tabrix::def(mod, "unseenfill_transformer_shape_calculator", {"operator"}, [mod](Args& a) {
        py::object operator_ = a["operator"];
        operator_.attr("outputs")[py::int_(0)].attr("type") =
            mod.attr("FloatTensorType")(gk::joined_dims(operator_.attr("inputs")));
        return py::none();
      });

  py::object converter = tabrix::def(
      mod, "unseenfill_transformer_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object op = operator_.attr("raw_operator");
        py::object filling = op.attr("filling_values");
        // The node's attribute is a float: an integer or a numpy scalar would
        // be written with another attribute type, which the session refuses.
        if (gk::is_real_not_float(filling)) op.attr("filling_values") = py::float_(filling);
        py::object feature_name = mod.attr("concatenate_variables")(
            scope, operator_.attr("inputs"), container, py::arg("main_type") = mod.attr("FloatTensorType"));
        py::object known = op.attr("known_values_list");
        if (!tabrix::truthy(known)) {
          mod.attr("apply_identity")(scope, feature_name, operator_.attr("output_full_names"), container);
          return py::none();
        }
        if (PyList_Check(py::object(known[py::int_(0)]).ptr())) {
          // Rectangular: each row padded with its own last value, which it
          // already knows, so padding changes no row's set of known values.
          Py_ssize_t max_len = 0;
          for (py::handle entry : known) max_len = std::max<Py_ssize_t>(max_len, py::len(entry));
          py::list padded;
          for (py::handle entry : known) {
            py::object last = entry[py::int_(-1)];
            py::list row;
            for (py::handle value : entry) row.append(value);
            for (Py_ssize_t k = py::len(entry); k < max_len; ++k) row.append(last);
            padded.append(row);
          }
          known = padded;
        }
        py::object known_values = mod.attr("np").attr("array")(known);
        py::object name = scope.attr("get_unique_variable_name")("known_values_list");
        container.attr("add_initializer")(name, mod.attr("onnx_proto").attr("TensorProto").attr("FLOAT"),
                                          known_values.attr("shape"), known_values);
        container.attr("add_node")("ReplaceFloatValues", py::arg("inputs") = gk::list_of(feature_name, name),
                                   py::arg("outputs") = operator_.attr("output_full_names"),
                                   py::arg("op_domain") = "ai.onnx.contrib", py::arg("op_version") = 1,
                                   py::arg("invert_flag") = "True", py::arg("filling_values") = op.attr("filling_values"));
        return py::none();
      });

  gk::annotate(shape_calculator, {{"operator", py::str("Operator")}, {"return", py::str("None")}});
  gk::annotate(converter, {{"scope", py::str("Scope")},
                           {"operator", py::str("Operator")},
                           {"container", py::str("ModelComponentContainer")},
                           {"return", py::str("None")}});

  m.attr("transformer") = m.attr("UnseenFill");
  gk::register_converter(mod, shape_calculator, converter);
}
