// tabrix.onnx_converters.transformers.exportable.labelfill: exports a fitted
// LabelFill: the inputs joined without narrowing (texts with texts, numbers
// with numbers), the columns the imputer drops left out, then the fill in the
// type Python's imputer gives: texts and floats by skl2onnx's own imputer
// converter, integers that stay integers in their own type, everything else
// in double; where no cell can hold the marker (NaN among integers, a number
// among texts), the columns as they are. Switched off, the joined inputs only.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

const char* const OWNER = "LabelFill";

// How the graph fills the joined columns.
enum class Route { by_imputer_converter, in_double, in_own_type, nothing_missing };

// Python's imputer keeps the input's type for "most_frequent" and
// "constant", and refuses booleans there; for the other strategies it reads
// floats as they are and anything else as double. skl2onnx's imputer
// converter serves texts, and float32 where numpy compares the cells with
// the marker in float32; its integer form would read a NaN marker as
// INT64_MIN, so integers, and float32 cells that numpy compares in double
// (with a numpy float64 marker, say), are filled here. Refusals come first,
// before Python's result type is asked.
Route route_for(py::handle m, py::handle joined, py::handle imputer) {
  py::object marker = imputer.attr("missing_values");
  if (joined.is(m.attr("StringTensorType"))) {
    // A text tensor holds no NaN, nor any other marker that is no text.
    return PyUnicode_Check(marker.ptr()) ? Route::by_imputer_converter : Route::nothing_missing;
  }
  // Fitted on texts, the imputer gives Python an object array of numbers.
  py::object fitted_dtype = imputer.attr("statistics_").attr("dtype");
  if (gk::equals(fitted_dtype.attr("kind"), "O")) gk::tensor_type_for(fitted_dtype, OWNER);
  if (joined.is(m.attr("FloatTensorType"))) {
    py::object compared = tabrix::imported("numpy").attr("result_type")(gk::dtype_named("float32"), marker);
    return compared.equal(gk::dtype_named("float32")) ? Route::by_imputer_converter : Route::in_own_type;
  }
  if (!gk::imputer_keeps_type(imputer) || joined.is(m.attr("DoubleTensorType"))) return Route::in_double;
  if (joined.is(m.attr("BooleanTensorType")))
    tabrix::raise(PyExc_ValueError, py::str("{} cannot export an input of element type bool: scikit-learn's imputer "
                                            "refuses booleans for the strategy {!r}")
                                        .format(OWNER, imputer.attr("strategy")));
  const bool nan_marker = std::isnan(py::float_(marker).cast<double>());  // which no integer is
  return nan_marker ? Route::nothing_missing : Route::in_own_type;
}

// The imputer as skl2onnx's converter takes it: a marker that is a number
// but no plain Python float (a numpy scalar, an int) goes on a copy as that
// float, which numpy compares with float32 cells in float32, as the graph
// does; the fitted imputer stays as it is.
py::object with_float_marker(py::handle m, py::handle imputer) {
  py::object missing = imputer.attr("missing_values");
  if (!gk::is_real_not_float(missing) && !(PyFloat_Check(missing.ptr()) && !PyFloat_CheckExact(missing.ptr())))
    return py::reinterpret_borrow<py::object>(imputer);
  py::object copy = m.attr("copy")(imputer);
  copy.attr("missing_values") = py::float_(py::float_(missing).cast<double>());
  return copy;
}

}  // namespace

PYBIND11_MODULE(labelfill, m) {
  py::module_ mod = m;
  m.attr("onnx_proto") = py::module_::import("onnx").attr("onnx_pb");
  gk::bind(mod, "copy", {"copy"});
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_gather", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common.data_types",
           {"BooleanTensorType", "DoubleTensorType", "FloatTensorType", "StringTensorType"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "tabrix.transformers.exportable", {"LabelFill"});

  py::object shape_calculator = tabrix::def(mod, "labelfill_shape_calculator", {"operator"}, [mod](Args& a) {
    py::object operator_ = a["operator"];
    py::object op = operator_.attr("raw_operator");
    py::object inputs = operator_.attr("inputs");
    py::object type = gk::join_type(inputs, OWNER);
    py::object width = gk::summed_width(inputs);
    if (tabrix::truthy(op.attr("activate_flag"))) {
      gk::require_fitted(op, "imputer");
      gk::fixed_width(inputs, OWNER, gk::FILLS_EACH_COLUMN);
      gk::pin_fitted_width(inputs, op, OWNER);
      py::object imputer = op.attr("imputer");
      route_for(mod, type, imputer);
      py::object kept = gk::imputer_kept_columns(imputer);
      // a graph variable cannot be zero columns wide
      if (!kept.is_none() && py::len(kept) == 0)
        tabrix::raise(PyExc_ValueError, (std::string(OWNER) + " cannot export an imputer that keeps no column: "
                                                               "every column was empty at fit")
                                            .c_str());
      if (!kept.is_none()) width = py::int_(py::len(kept));
    }
    gk::declare_output(operator_, gk::result_dtype(operator_, type, OWNER), width, OWNER);
    return py::none();
  });

  py::object converter = tabrix::def(mod, "labelfill_converter", {"scope", "operator", "container"}, [mod](Args& a) {
    py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
    py::object op = operator_.attr("raw_operator");
    py::object inputs = operator_.attr("inputs");
    py::object type = gk::join_type(inputs, OWNER);
    py::object columns = gk::join(scope, container, inputs, type);
    if (!tabrix::truthy(op.attr("activate_flag"))) {
      gk::write_as_declared(mod, scope, container, operator_, columns, type);
      return py::none();
    }
    py::object imputer = op.attr("imputer");
    const Route route = route_for(mod, type, imputer);
    py::object marker = imputer.attr("missing_values");
    py::list dims = gk::joined_dims(inputs);
    py::object statistics = imputer.attr("statistics_");
    py::object kept = gk::imputer_kept_columns(imputer);
    if (!kept.is_none()) {
      columns = gk::gathered_columns(mod, scope, container, columns, kept, "kept");
      dims[1] = py::len(kept);
      statistics = statistics[kept];
    }
    py::object outputs = operator_.attr("outputs");
    py::object output = outputs[py::int_(0)].attr("full_name");
    if (route == Route::in_double) {
      gk::fill_missing(scope, container, gk::as_double(scope, container, columns, type),
                       gk::declared_output_type(operator_), marker, statistics, output, OWNER);
      return py::none();
    }
    if (route == Route::in_own_type) {
      gk::fill_missing(scope, container, columns, type, marker, statistics, output, OWNER);
      return py::none();
    }
    if (route == Route::nothing_missing) {
      gk::write_as_declared(mod, scope, container, operator_, columns, type);
      return py::none();
    }
    imputer = with_float_marker(mod, imputer);
    py::object input = inputs[py::int_(0)];
    if (!columns.equal(input.attr("full_name"))) {
      input = py::make_tuple(columns, type(dims));
      if (!kept.is_none()) {
        // A copy that fills only the columns kept.
        imputer = mod.attr("copy")(imputer);
        imputer.attr("statistics_") = statistics;
      }
    }
    py::object imputed = mod.attr("OnnxSubEstimator")(
        imputer, input, py::arg("op_version") = container.attr("target_opset"), py::arg("output_names") = outputs);
    imputed.attr("add_to")(scope, container);
    return py::none();
  });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(shape_calculator, {{"operator", Operator}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", m.attr("ModelComponentContainer")}});

  m.attr("transformer") = m.attr("LabelFill");
  gk::register_converter(mod, shape_calculator, converter);
}
