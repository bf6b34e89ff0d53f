// tabrix.onnx_converters.transformers.exportable.truthgraph: exports a fitted
// truthnum: its inputs joined in a type that holds them all, cast to double
// when the step is active and every input is boolean. Active, it refuses
// texts, which Python parses into numbers.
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

// Booleans join as booleans only when every input is one.
bool casts(py::module_& m, py::handle operator_, py::handle type) {
  return tabrix::truthy(operator_.attr("raw_operator").attr("activate_flag")) && type.is(m.attr("BooleanTensorType"));
}

}  // namespace

PYBIND11_MODULE(truthgraph, m) {
  py::module_ mod = m;
  m.attr("onnx") = py::module_::import("onnx");
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"BooleanTensorType", "DoubleTensorType"});
  gk::bind(mod, "tabrix.transformers.exportable", {"truthnum"});

  py::object shape_calculator = tabrix::def(mod, "truthnum_shape_calculator", {"operator"}, [mod](Args& a) mutable {
    py::object operator_ = a["operator"];
    py::object inputs = operator_.attr("inputs");
    py::object dims = gk::joined_dims(inputs);
    py::object type = joined_type(operator_);
    operator_.attr("outputs")[py::int_(0)].attr("type") =
        casts(mod, operator_, type) ? mod.attr("DoubleTensorType")(dims) : type(dims);
    return py::none();
  });

  py::object converter =
      tabrix::def(mod, "truthnum_converter", {"scope", "operator", "container"}, [mod](Args& a) mutable {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object type = joined_type(operator_);
        py::object joined = gk::join(scope, container, operator_.attr("inputs"), type);
        if (casts(mod, operator_, type))
          mod.attr("apply_cast")(scope, joined, operator_.attr("output_full_names"), container,
                                 py::arg("to") = mod.attr("onnx").attr("TensorProto").attr("DOUBLE"));
        else
          mod.attr("apply_identity")(scope, joined, operator_.attr("output_full_names"), container);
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
