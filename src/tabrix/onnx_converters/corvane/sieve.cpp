// tabrix.onnx_converters.corvane.sieve: exports a fitted Sieve: the
// significant columns pass, the others go through the fitted analyzer, in
// the type it computes in, of which the leading components are kept; both
// are joined in the type Python's transform returns.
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

bool fitted(py::handle sieve) {
  return !sieve.attr("significant_columns").is_none() && !sieve.attr("nonsignificant_columns").is_none();
}

// The tensor classes around the analyzer of a Sieve that analyzes, whose
// inputs join in the class `joined`.
struct AnalyzerTypes {
  py::object read;     // what the analyzer is given: what it computes in, in Python
  py::object written;  // what its converter writes
};

AnalyzerTypes analyzer_types(py::handle op, py::handle joined) {
  py::object sieve = op.attr("raw_operator");
  py::object analyzer = sieve.attr("analyzer");
  const auto width = static_cast<std::int64_t>(py::len(sieve.attr("nonsignificant_columns")));
  auto written_for = [&](py::handle read) -> py::object {
    py::object type = gk::converter_output_type(op, analyzer, read(list_of(py::none(), width)));
    return py::reinterpret_borrow<py::object>(py::type::handle_of(type));
  };
  // A PCA fitted on doubles computes in double on float32 input, a scaler
  // keeps float32: the dtype Python's analyzer returns is the one it computes in.
  py::object computed =
      gk::probe_dtype(analyzer.attr("transform"), gk::type_dtype(joined(), "Sieve"), width, "Sieve", analyzer);
  AnalyzerTypes t{gk::tensor_type_for(computed, "Sieve"), py::none()};
  try {
    t.written = written_for(t.read);
  } catch (py::error_already_set& refused) {
    // skl2onnx takes no integers or bools here: they are exact in double
    if (!refused.matches(PyExc_RuntimeError)) throw;
    t.read = tabrix::imported("skl2onnx.common.data_types").attr("DoubleTensorType");
    t.written = written_for(t.read);
  }
  return t;
}

// The width a Sieve was fitted on: fit parts its columns into the
// significant ones and the others.
std::int64_t fitted_width(py::handle sieve) {
  return static_cast<std::int64_t>(py::len(sieve.attr("significant_columns")) +
                                   py::len(sieve.attr("nonsignificant_columns")));
}

// Python's transform indexes the fitted positions: inputs too narrow to
// hold them all fail it, and are refused.
void require_fitted_columns(py::handle sieve, py::handle inputs) {
  std::optional<std::int64_t> width = gk::known_total_width(inputs);
  if (!width) return;
  for (const char* kind : {"significant_columns", "nonsignificant_columns"})
    for (py::handle position : sieve.attr(kind))
      if (tabrix::as_int64(position) >= *width)
        gk::refuse_other_width("Sieve", fitted_width(sieve), std::to_string(*width));
}

py::object shape_calculator(py::module_& m, Args& a) {
  py::object op = a["operator"];
  py::object sieve = op.attr("raw_operator");
  if (!fitted(sieve)) return py::none();
  require_fitted_columns(sieve, op.attr("inputs"));
  py::object joined = gk::join_type(op.attr("inputs"), "Sieve");
  py::ssize_t width = py::len(sieve.attr("significant_columns"));
  if (analyzes(sieve)) {
    gk::type_dtype(joined(), "Sieve");  // an analyzer computes on numbers
    width += py::len(best_components(m, sieve.attr("analyzer")));
  }
  // with an open input width, the result type is asked of an array of the width it was fitted on
  gk::declare_output(op, gk::result_dtype(op, joined, "Sieve", fitted_width(sieve)), py::int_(width), "Sieve");
  return py::none();
}

// The columns `index` of `data`, a tensor of the class `from`, as a tensor of
// the class `to`: a Gather, and a Cast where the classes differ. `last`
// holds keywords (output_names) for the final node.
py::object columns_as(py::module_& m, py::handle data, py::handle index, py::handle from, py::handle to,
                      py::handle opv, py::dict last = py::dict()) {
  if (from.is(to)) return m.attr("OnnxGather")(data, index, "axis"_a = 1, "op_version"_a = opv, **last);
  py::object picked = m.attr("OnnxGather")(data, index, "axis"_a = 1, "op_version"_a = opv);
  py::object proto = m.attr("guess_proto_type")(to());
  return m.attr("OnnxCast")(picked, "to"_a = proto, "op_version"_a = opv, **last);
}

py::object converter(py::module_& m, Args& a) {
  py::object scope = a["scope"], op = a["operator"], container = a["container"];
  py::object opv = container.attr("target_opset");
  py::object joined = gk::join_type(op.attr("inputs"), "Sieve");
  py::object features = gk::join(scope, container, op.attr("inputs"), joined);
  py::object sieve = op.attr("raw_operator");
  if (!fitted(sieve)) {
    m.attr("Velt_raise_exception")(
        "error_message"_a = "Missing column indices - transformer needs to be fitted before transformation.");
    return py::none();
  }
  py::object significant = sieve.attr("significant_columns");
  py::object other = sieve.attr("nonsignificant_columns");
  py::object int64 = m.attr("onnx_proto").attr("TensorProto").attr("INT64");
  auto index_initializer = [&](const char* hint, py::handle values) -> py::object {
    py::object name = scope.attr("get_unique_variable_name")(hint);
    py::list positions = gk::int_list(values);
    container.attr("add_initializer")(name, int64, list_of(py::int_(positions.size())), positions);
    return name;
  };

  if (!analyzes(sieve)) {
    py::object kept = scope.attr("get_unique_variable_name")("significant");
    m.attr("OnnxGather")(features, index_initializer("significant_columns", significant), "axis"_a = 1,
                         "op_version"_a = opv, "output_names"_a = list_of(kept))
        .attr("add_to")(scope, container);
    gk::write_as_declared(m, scope, container, op, kept, joined);
    return py::none();
  }
  py::object result = gk::declared_output_type(op);

  AnalyzerTypes types = analyzer_types(op, joined);
  py::list best = best_components(m, sieve.attr("analyzer"));
  py::object other_index = index_initializer("non_significant_columns", other);
  py::object gathered = scope.attr("declare_local_variable")(
      "gathered_columns", types.read(py::make_tuple(py::none(), py::len(other))));
  py::dict to_gathered;
  to_gathered["output_names"] = list_of(gathered.attr("full_name"));
  columns_as(m, features, other_index, joined, types.read, opv, to_gathered).attr("add_to")(scope, container);
  py::object analyzed = m.attr("OnnxSubEstimator")(sieve.attr("analyzer"), gathered.attr("full_name"),
                                                   "op_version"_a = opv);
  py::object best_index = index_initializer("best_components", best);
  py::object components = columns_as(m, analyzed, best_index, types.written, result, opv);
  py::object kept_index = index_initializer("significant_columns", significant);
  py::object kept = columns_as(m, features, kept_index, joined, result, opv);
  m.attr("OnnxConcat")(kept, components, "axis"_a = 1, "op_version"_a = opv, "output_names"_a = op.attr("outputs"))
      .attr("add_to")(scope, container);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(sieve, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.algebra.onnx_ops", {"OnnxCast", "OnnxGather", "OnnxConcat"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType", "guess_proto_type"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"Sieve"});
  gk::bind(mod, "tabrix.utils.arrkit", {"Velt_raise_exception"});

  gk::ConverterFunctions fns = gk::define_converter(mod, "sieve", shape_calculator, converter);
  m.attr("transformer") = m.attr("Sieve");
  gk::register_converter_by_keywords(mod, m.attr("transformer"), fns.shape_calculator, fns.converter);
}
