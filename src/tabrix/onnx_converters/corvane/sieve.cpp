// tabrix.onnx_converters.corvane.sieve: exports a fitted Sieve: the
// significant columns pass, the others go through the fitted analyzer, of
// which the leading components are kept.
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;
using gk::list_of;

namespace {

// Components whose preceding explained-variance ratios sum to less than 0.9;
// the first output alone for an analyzer that reports no ratios.
py::list best_components(py::module_& m, py::handle analyzer) {
  py::list chosen;
  if (!py::hasattr(analyzer, "explained_variance_ratio_")) {
    chosen.append(0);
    return chosen;
  }
  py::object ratios = analyzer.attr("explained_variance_ratio_");
  const std::int64_t count = tabrix::as_int64(analyzer.attr("n_components_"));
  py::object sum = m.attr("np").attr("sum");
  py::float_ limit(0.9);
  for (std::int64_t i = 0; i < count; ++i) {
    py::object before = sum(ratios[py::slice(py::none(), py::int_(i), py::none())]);
    if (tabrix::truthy(tabrix::compare(before, Py_LT, limit))) chosen.append(i);
  }
  return chosen;
}

// A Sieve that found every column significant has no fitted analyzer: its
// transform passes the significant columns alone.
bool analyzes(py::handle sieve) { return py::len(sieve.attr("nonsignificant_columns")) > 0; }

// The class the inputs join in: their own join type when the kept columns
// pass alone, as the transform returns them; double beside the analyzer's
// components.
py::object joined_class(py::module_& m, py::handle op) {
  py::object sieve = op.attr("raw_operator");
  if (!sieve.attr("nonsignificant_columns").is_none() && !analyzes(sieve))
    return gk::join_type(op.attr("inputs"), "Sieve");
  return m.attr("inpt_type");
}

py::object shape_calculator(py::module_& m, Args& a) {
  py::object op = a["operator"];
  py::object sieve = op.attr("raw_operator");
  py::object significant = sieve.attr("significant_columns");
  if (significant.is_none()) return py::none();
  py::ssize_t width = py::len(significant);
  py::object other = sieve.attr("nonsignificant_columns");
  if (other.is_none() || analyzes(sieve)) width += py::len(best_components(m, sieve.attr("analyzer")));
  py::list dims = list_of(op.attr("inputs")[py::int_(0)].attr("get_first_dimension")(), py::int_(width));
  op.attr("outputs")[py::int_(0)].attr("type") = joined_class(m, op)(dims);
  return py::none();
}

py::object converter(py::module_& m, Args& a) {
  py::object scope = a["scope"], op = a["operator"], container = a["container"];
  py::object opv = container.attr("target_opset");
  py::object features = gk::join(scope, container, op.attr("inputs"), joined_class(m, op));
  py::object sieve = op.attr("raw_operator");
  py::object significant = sieve.attr("significant_columns");
  py::object other = sieve.attr("nonsignificant_columns");
  if (significant.is_none() || other.is_none()) {
    m.attr("Velt_raise_exception")(
        "error_message"_a = "Missing column indices - transformer needs to be fitted before transformation.");
    return py::none();
  }
  py::object int64 = m.attr("onnx_proto").attr("TensorProto").attr("INT64");
  py::list outputs = op.attr("outputs");
  auto index_initializer = [&](const char* hint, py::handle values) -> py::object {
    py::object name = scope.attr("get_unique_variable_name")(hint);
    py::list positions = gk::int_list(values);
    container.attr("add_initializer")(name, int64, list_of(py::int_(positions.size())), positions);
    return name;
  };

  if (!analyzes(sieve)) {
    py::object kept_index = index_initializer("significant_columns", significant);
    py::object kept = m.attr("OnnxGather")(features, kept_index, "axis"_a = 1, "op_version"_a = opv,
                                           "output_names"_a = outputs);
    kept.attr("add_to")(scope, container);
    return py::none();
  }

  py::list best = best_components(m, sieve.attr("analyzer"));
  py::object other_index = index_initializer("non_significant_columns", other);
  py::object gathered = scope.attr("declare_local_variable")(
      "gathered_columns", m.attr("inpt_type")(py::make_tuple(py::none(), py::len(other))));
  m.attr("OnnxGather")(features, other_index, "axis"_a = 1, "op_version"_a = opv,
                       "output_names"_a = list_of(gathered.attr("full_name")))
      .attr("add_to")(scope, container);
  py::object analyzed = m.attr("OnnxSubEstimator")(sieve.attr("analyzer"), gathered.attr("full_name"),
                                                   "op_version"_a = opv);
  py::object best_index = index_initializer("best_components", best);
  py::object components = m.attr("OnnxGather")(analyzed, best_index, "axis"_a = 1, "op_version"_a = opv);
  py::object kept_index = index_initializer("significant_columns", significant);
  py::object kept = m.attr("OnnxGather")(features, kept_index, "axis"_a = 1, "op_version"_a = opv);
  m.attr("OnnxConcat")(kept, components, "axis"_a = 1, "op_version"_a = opv, "output_names"_a = outputs)
      .attr("add_to")(scope, container);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(sieve, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.algebra.onnx_ops", {"OnnxGather", "OnnxConcat"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"Sieve"});
  gk::bind(mod, "tabrix.utils.arrkit", {"Velt_raise_exception"});
  m.attr("inpt_type") = m.attr("DoubleTensorType");

  gk::ConverterFunctions fns = gk::define_converter(mod, "sieve", shape_calculator, converter);
  m.attr("transformer") = m.attr("Sieve");
  gk::register_converter_by_keywords(mod, m.attr("transformer"), fns.shape_calculator, fns.converter);
}
