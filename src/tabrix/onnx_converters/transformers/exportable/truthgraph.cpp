// tabrix.onnx_converters.transformers.exportable.truthgraph: exports a fitted
// truthnum: its inputs joined by one Concat, cast to double when the step is
// active and every input is boolean.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

bool casts(py::module_& m, py::handle operator_) {
  if (!tabrix::truthy(operator_.attr("raw_operator").attr("activate_flag"))) return false;
  py::object boolean = m.attr("BooleanTensorType");
  for (py::handle input : operator_.attr("inputs"))
    if (!py::isinstance(input.attr("type"), boolean)) return false;
  return true;
}

}  // namespace

PYBIND11_MODULE(truthgraph, m) {
  py::module_ mod = m;
  m.attr("onnx") = py::module_::import("onnx");
  gk::bind(mod, "onnxconverter_common", {"apply_concat", "apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"BooleanTensorType", "DoubleTensorType"});
  gk::bind(mod, "tabrix.transformers.exportable", {"truthnum"});

  py::object shape_calculator = tabrix::def(mod, "truthnum_shape_calculator", {"operator"}, [mod](Args& a) mutable {
    py::object operator_ = a["operator"];
    py::object inputs = operator_.attr("inputs");
    py::object dims = gk::joined_dims(inputs);
    operator_.attr("outputs")[py::int_(0)].attr("type") =
        casts(mod, operator_) ? mod.attr("DoubleTensorType")(dims)
                              : py::type::handle_of(inputs[py::int_(0)].attr("type"))(dims);
    return py::none();
  });

  py::object converter =
      tabrix::def(mod, "truthnum_converter", {"scope", "operator", "container"}, [mod](Args& a) mutable {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object concat_result_name = scope.attr("get_unique_variable_name")("concat");
        mod.attr("apply_concat")(scope, operator_.attr("input_full_names"), concat_result_name, container,
                                 py::arg("axis") = 1);
        if (casts(mod, operator_))
          mod.attr("apply_cast")(scope, concat_result_name, operator_.attr("output_full_names"), container,
                                 py::arg("to") = mod.attr("onnx").attr("TensorProto").attr("DOUBLE"));
        else
          mod.attr("apply_identity")(scope, concat_result_name, operator_.attr("output_full_names"), container);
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
