// tabrix.onnx_converters.transformers.exportable.numfill: exports a fitted
// NumFill: the inputs joined without narrowing and, as NumFill reads them,
// cast to double; the fitted imputer's fill in double, in the "constant"
// case with empty columns followed by a NaN-to-0 fill. Switched off, the
// joined inputs only.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

const char* const OWNER = "NumFill";

// The type the inputs join in. Active, texts are refused: numpy's parsing of
// them is not onnxruntime's Cast.
py::object joined_type(py::handle op, py::handle inputs) {
  if (tabrix::truthy(op.attr("activate_flag")))
    return gk::numeric_join_type(inputs, OWNER, "Python parses them into float64");
  return gk::join_type(inputs, OWNER);
}

}  // namespace

PYBIND11_MODULE(numfill, m) {
  py::module_ mod = m;
  m.attr("np") = py::module_::import("numpy");
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType"});
  gk::bind(mod, "tabrix.transformers.exportable", {"NumFill"});

  py::object shape_calculator = tabrix::def(mod, "numfill_shape_calculator", {"operator"}, [](Args& a) {
    py::object operator_ = a["operator"];
    py::object op = operator_.attr("raw_operator");
    py::object inputs = operator_.attr("inputs");
    py::object joined = joined_type(op, inputs);
    if (tabrix::truthy(op.attr("activate_flag"))) {
      gk::require_fitted(op, "imputer");
      gk::fixed_width(inputs, OWNER, gk::FILLS_EACH_COLUMN);
      gk::pin_fitted_width(inputs, op, OWNER);
    }
    gk::declare_output(operator_, gk::result_dtype(operator_, joined, OWNER), gk::summed_width(inputs), OWNER);
    return py::none();
  });

  py::object converter = tabrix::def(mod, "numfill_converter", {"scope", "operator", "container"}, [mod](Args& a) {
    py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
    py::object op = operator_.attr("raw_operator");
    py::object inputs = operator_.attr("inputs");
    py::object type = joined_type(op, inputs);
    py::object joined = gk::join(scope, container, inputs, type);
    if (!tabrix::truthy(op.attr("activate_flag"))) {
      gk::write_as_declared(mod, scope, container, operator_, joined, type);
      return py::none();
    }
    py::object imputer = op.attr("imputer");
    py::object out = operator_.attr("outputs")[py::int_(0)].attr("full_name");
    const bool second = gk::equals(op.attr("strategy"), "constant") && tabrix::truthy(op.attr("bad_columns"));
    py::object filled = second ? py::object(scope.attr("get_unique_variable_name")("imputed")) : out;
    py::object read = mod.attr("DoubleTensorType");  // as the imputer reads its input
    gk::fill_missing(scope, container, gk::as_double(scope, container, joined, type), read,
                     imputer.attr("missing_values"), imputer.attr("statistics_"), filled, OWNER);
    if (second) {
      // What the first fill leaves NaN becomes 0, in every column.
      py::object np = mod.attr("np");
      gk::fill_missing(scope, container, filled, read, np.attr("nan"),
                       np.attr("zeros")(imputer.attr("statistics_").attr("shape")), out, OWNER);
    }
    return py::none();
  });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(shape_calculator, {{"operator", Operator}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", m.attr("ModelComponentContainer")}});

  m.attr("transformer") = m.attr("NumFill");
  gk::register_converter(mod, shape_calculator, converter);
}
