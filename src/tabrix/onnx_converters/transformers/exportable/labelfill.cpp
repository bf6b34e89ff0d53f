// tabrix.onnx_converters.transformers.exportable.labelfill: exports a fitted
// LabelFill: the inputs joined without narrowing (texts with texts, numbers
// with numbers), the columns the imputer drops left out, then the fill: in
// double where Python's result is double, else by skl2onnx's own imputer
// converter. Switched off, the joined inputs only.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

// The positions of the columns that the fitted SimpleImputer keeps, or None
// when it keeps them all: unless its strategy is "constant" or it keeps
// empty features, it drops each column whose statistic is NaN (a column that
// held no value at fit).
py::object kept_columns(py::handle imputer) {
  if (gk::equals(imputer.attr("strategy"), "constant") || tabrix::truthy(imputer.attr("keep_empty_features")))
    return py::none();
  py::object real = tabrix::imported("numbers").attr("Real");
  py::list kept;
  std::size_t count = 0;
  for (py::handle entry : imputer.attr("statistics_")) {
    py::object statistic = py::reinterpret_borrow<py::object>(entry);
    const bool missing = py::isinstance(statistic, real) && std::isnan(py::float_(statistic).cast<double>());
    if (!missing) kept.append(py::int_(count));
    ++count;
  }
  return kept.size() == count ? py::object(py::none()) : py::object(kept);
}

// Whether the fill runs in double: skl2onnx's imputer converter serves
// texts, floats and integers that stay integers (Python keeps an integer
// input's type for "most_frequent" and "constant"); Python's result is
// double for everything else.
bool fills_in_double(py::handle m, py::handle type, py::handle imputer) {
  if (type.is(m.attr("StringTensorType")) || type.is(m.attr("FloatTensorType"))) return false;
  py::object strategy = imputer.attr("strategy");
  const bool stays_integer = gk::equals(strategy, "most_frequent") || gk::equals(strategy, "constant");
  return !(type.is(m.attr("Int64TensorType")) && stays_integer);
}

}  // namespace

PYBIND11_MODULE(labelfill, m) {
  py::module_ mod = m;
  m.attr("onnx_proto") = py::module_::import("onnx").attr("onnx_pb");
  gk::bind(mod, "copy", {"copy"});
  gk::bind(mod, "onnxconverter_common", {"apply_gather", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common.data_types",
           {"DoubleTensorType", "FloatTensorType", "Int64TensorType", "StringTensorType"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "tabrix.transformers.exportable", {"LabelFill"});

  py::object shape_calculator = tabrix::def(mod, "labelfill_shape_calculator", {"operator"}, [mod](Args& a) {
    py::object operator_ = a["operator"];
    py::object op = operator_.attr("raw_operator");
    py::object inputs = operator_.attr("inputs");
    py::list dims = gk::joined_dims(inputs);
    py::object type = gk::join_type(inputs, "LabelFill");
    if (tabrix::truthy(op.attr("activate_flag"))) {
      py::object imputer = op.attr("imputer");
      if (fills_in_double(mod, type, imputer)) type = mod.attr("DoubleTensorType");
      py::object kept = kept_columns(imputer);
      if (!kept.is_none()) dims[1] = py::len(kept);
    }
    operator_.attr("outputs")[py::int_(0)].attr("type") = type(dims);
    return py::none();
  });

  py::object converter = tabrix::def(mod, "labelfill_converter", {"scope", "operator", "container"}, [mod](Args& a) {
    py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
    py::object op = operator_.attr("raw_operator");
    py::object imputer = op.attr("imputer");
    // skl2onnx's imputer converter takes Python float markers only (a numpy
    // scalar included); the float stays on the imputer.
    py::object missing = imputer.attr("missing_values");
    if (gk::is_real_not_float(missing)) imputer.attr("missing_values") = py::float_(missing);
    py::object inputs = operator_.attr("inputs");
    py::object type = gk::join_type(inputs, "LabelFill");
    py::object columns = gk::join(scope, container, inputs, type);
    if (!tabrix::truthy(op.attr("activate_flag"))) {
      mod.attr("apply_identity")(scope, columns, operator_.attr("output_full_names"), container);
      return py::none();
    }
    py::list dims = gk::joined_dims(inputs);
    py::object statistics = imputer.attr("statistics_");
    py::object kept = kept_columns(imputer);
    if (!kept.is_none()) {
      py::object name = scope.attr("get_unique_variable_name")("kept");
      gk::gather_columns(mod, scope, container, columns, kept, gk::list_of(name));
      columns = name;
      dims[1] = py::len(kept);
      statistics = statistics[kept];
    }
    py::object outputs = operator_.attr("outputs");
    if (fills_in_double(mod, type, imputer)) {
      gk::fill_in_double(scope, container, gk::as_double(scope, container, columns, type),
                         imputer.attr("missing_values"), statistics, outputs[py::int_(0)].attr("full_name"));
      return py::none();
    }
    py::object input = inputs[py::int_(0)];
    if (!columns.equal(input.attr("full_name"))) {
      input = py::make_tuple(columns, type(dims));
      if (!kept.is_none()) {
        // A copy that fills only the columns kept; the fitted imputer stays as it is.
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
