// tabrix.onnx_converters.transformers.exportable.truthgraph: exports a fitted
// truthnum: its inputs joined in a type that holds them all, cast to the
// type Python's transform gives (double when the step is active and every
// input is boolean). Active, it refuses texts, which Python parses into
// numbers.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

const char* const OWNER = "truthnum";

// The type the inputs join in; texts only where the step is off.
py::object joined_type(py::handle operator_) {
  py::object inputs = operator_.attr("inputs");
  if (tabrix::truthy(operator_.attr("raw_operator").attr("activate_flag")))
    return gk::numeric_join_type(inputs, OWNER, "Python parses them into float64");
  return gk::join_type(inputs, OWNER);
}

}  // namespace

PYBIND11_MODULE(truthgraph, m) {
  py::module_ mod = m;
  m.attr("onnx") = py::module_::import("onnx");
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common.data_types", {"BooleanTensorType", "DoubleTensorType"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "tabrix.transformers.exportable", {"truthnum"});

  py::object shape_calculator = tabrix::def(mod, "truthnum_shape_calculator", {"operator"}, [](Args& a) {
    py::object operator_ = a["operator"];
    py::object dtype = gk::result_dtype(operator_, joined_type(operator_), OWNER);
    gk::declare_output(operator_, dtype, gk::summed_width(operator_.attr("inputs")), OWNER);
    return py::none();
  });

  py::object converter =
      tabrix::def(mod, "truthnum_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object type = joined_type(operator_);
        py::object joined = gk::join(scope, container, operator_.attr("inputs"), type);
        gk::write_as_declared(mod, scope, container, operator_, joined, type);
        return py::none();
      });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(shape_calculator, {{"operator", Operator}, {"return", py::none()}});
  gk::annotate(converter, {{"scope", Scope},
                           {"operator", Operator},
                           {"container", m.attr("ModelComponentContainer")},
                           {"return", py::none()}});

  m.attr("transformer") = m.attr("truthnum");
  gk::register_converter(mod, shape_calculator, converter);
}
