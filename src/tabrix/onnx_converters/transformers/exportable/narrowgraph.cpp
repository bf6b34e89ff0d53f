// tabrix.onnx_converters.transformers.exportable.narrowgraph: exports a
// fitted narrowcast: the inputs joined in a type that holds them all, cast to
// float32 when the step is active and they join as float64.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

py::object joined_type(py::handle operator_) { return gk::join_type(operator_.attr("inputs"), "narrowcast"); }

// The transform narrows the side-by-side array when it is float64, which is
// also what integers beside floats become.
bool casts(py::module_& m, py::handle operator_, py::handle type) {
  return tabrix::truthy(operator_.attr("raw_operator").attr("activate_flag")) && type.is(m.attr("DoubleTensorType"));
}

}  // namespace

PYBIND11_MODULE(narrowgraph, m) {
  py::module_ mod = m;
  m.attr("onnx") = py::module_::import("onnx");
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType", "FloatTensorType"});
  gk::bind(mod, "tabrix.transformers.exportable", {"narrowcast"});

  py::object shape_calculator =
      tabrix::def(mod, "narrowgraph_shape_calculator", {"operator"}, [mod](Args& a) mutable {
        py::object operator_ = a["operator"];
        py::object inputs = operator_.attr("inputs");
        py::object op_features = py::int_(0);
        for (py::handle input : inputs) {
          py::object shape = input.attr("type").attr("shape");
          if (!tabrix::truthy(shape)) continue;  // no shape: no columns counted
          PyObject* sum = PyNumber_Add(op_features.ptr(), py::object(shape[py::int_(1)]).ptr());
          if (!sum) throw py::error_already_set();
          op_features = py::reinterpret_steal<py::object>(sum);
        }
        py::object first = inputs[py::int_(0)];
        py::object width = tabrix::truthy(tabrix::compare(op_features, Py_EQ, py::int_(0))) ? py::none() : op_features;
        py::object dims = gk::list_of(first.attr("get_first_dimension")(), width);
        py::object type = joined_type(operator_);
        operator_.attr("outputs")[py::int_(0)].attr("type") =
            casts(mod, operator_, type) ? mod.attr("FloatTensorType")(dims) : type(dims);
        return py::none();
      });

  py::object converter =
      tabrix::def(mod, "narrowgraph_converter", {"scope", "operator", "container"}, [mod](Args& a) mutable {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object type = joined_type(operator_);
        py::object feature_name = gk::join(scope, container, operator_.attr("inputs"), type);
        if (casts(mod, operator_, type))
          mod.attr("apply_cast")(scope, feature_name, operator_.attr("output_full_names"), container,
                                 py::arg("to") = mod.attr("onnx").attr("TensorProto").attr("FLOAT"));
        else
          mod.attr("apply_identity")(scope, feature_name, operator_.attr("output_full_names"), container);
        return py::none();
      });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(shape_calculator, {{"operator", Operator}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", m.attr("ModelComponentContainer")}});

  m.attr("transformer") = m.attr("narrowcast");
  gk::register_converter(mod, shape_calculator, converter);
}
