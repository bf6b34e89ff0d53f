// tabrix.onnx_converters.transformers.exportable.narrowgraph: exports a
// fitted narrowcast: the inputs joined in a type that holds them all, cast to
// the type Python's transform gives (float32 when the step is active and they
// join as float64).
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

// Both the shape calculator and the converter get their join type here, so the type declared for
// the output and the type the graph joins in start from the same answer for the same inputs.
py::object joined_type(py::handle operator_) { return gk::join_type(operator_.attr("inputs"), "narrowcast"); }

}  // namespace

PYBIND11_MODULE(narrowgraph, m) {
  py::module_ mod = m;
  m.attr("onnx") = py::module_::import("onnx");
  // These binds come before the rest because the names are read back as module attributes further
  // down: Operator, Scope and ModelComponentContainer for the annotations, narrowcast for the
  // transformer.
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType", "FloatTensorType"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "tabrix.transformers.exportable", {"narrowcast"});

  py::object shape_calculator = tabrix::def(mod, "narrowgraph_shape_calculator", {"operator"}, [](Args& a) {
    py::object operator_ = a["operator"];
    // Runs before the output is declared, as summed_width below reads its width from these same
    // inputs. It is called whether or not the step is active.
    gk::pin_fitted_width(operator_.attr("inputs"), operator_.attr("raw_operator"), "narrowcast");
    py::object dtype = gk::result_dtype(operator_, joined_type(operator_), "narrowcast");
    gk::declare_output(operator_, dtype, gk::summed_width(operator_.attr("inputs")), "narrowcast");
    return py::none();
  });

  // The lambda holds its own copy of the module handle, because it is called after this init
  // function has returned and its locals are gone.
  py::object converter =
      tabrix::def(mod, "narrowgraph_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object type = joined_type(operator_);
        py::object feature_name = gk::join(scope, container, operator_.attr("inputs"), type);
        // The type passed is the one feature_name already holds, not the one wanted: the output's
        // type was settled by the shape calculator and can differ, as when a float64 join is
        // declared float32.
        gk::write_as_declared(mod, scope, container, operator_, feature_name, type);
        return py::none();
      });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(shape_calculator, {{"operator", Operator}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", m.attr("ModelComponentContainer")}});

  // Set ahead of register_converter, which receives the module and the two functions but no class
  // as an argument.
  m.attr("transformer") = m.attr("narrowcast");
  gk::register_converter(mod, shape_calculator, converter);
}
