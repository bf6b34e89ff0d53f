// tabrix.onnx_converters.corvane.sieve: exports a fitted Sieve: the
// significant columns pass, the others go through the fitted analyzer, of
// which the leading components are kept; both are joined in the type numpy
// joins them in.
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

// numpy's dtype of the elements of a tensor of the type `type`; a type the
// export does not compute in (texts among them) is refused naming Sieve.
py::object dtype_of(py::handle type) {
  return gk::element_dtype(tabrix::imported("types").attr("SimpleNamespace")("type"_a = type), "Sieve");
}

bool is_float(py::handle dtype) {
  py::handle np = tabrix::imported("numpy");
  return tabrix::truthy(np.attr("issubdtype")(dtype, np.attr("floating")));
}

// The tensor classes around the analyzer of a Sieve that analyzes, whose
// inputs join in the class `joined`.
struct AnalyzerTypes {
  py::object read;      // what the analyzer is given
  py::object written;   // what its converter writes
  py::object result;    // the step's output: numpy's join of `joined` and `written`
};

AnalyzerTypes analyzer_types(py::module_& m, py::handle op, py::handle joined) {
  py::object sieve = op.attr("raw_operator");
  py::object analyzer = sieve.attr("analyzer");
  py::object width = py::int_(py::len(sieve.attr("nonsignificant_columns")));
  auto written_for = [&](py::handle read) -> py::object {
    py::object type = gk::converter_output_type(op, analyzer, read(list_of(py::none(), width)));
    return py::reinterpret_borrow<py::object>(py::type::handle_of(type));
  };
  // Whether the converter writes the class `read` back as it is; not where
  // skl2onnx refuses that input type (its RuntimeError).
  auto keeps = [&](py::handle read) {
    try {
      return written_for(read).is(read);
    } catch (py::error_already_set& refused) {
      if (!refused.matches(PyExc_RuntimeError)) throw;
      return false;
    }
  };
  py::object joined_dtype = dtype_of(joined());
  AnalyzerTypes t;
  // scikit-learn keeps float32 and double; it reads integers and bools as
  // double unless the analyzer keeps them, as the identity does.
  if (is_float(joined_dtype)) {
    t.read = py::reinterpret_borrow<py::object>(joined);
    t.written = written_for(joined);
  } else if (keeps(joined)) {
    t.read = t.written = py::reinterpret_borrow<py::object>(joined);
  } else {
    t.read = m.attr("DoubleTensorType");
    t.written = written_for(t.read);
  }
  py::object result = tabrix::imported("numpy").attr("result_type")(joined_dtype, dtype_of(t.written()));
  t.result = gk::tensor_type_for(result, "Sieve");
  return t;
}

py::object shape_calculator(py::module_& m, Args& a) {
  py::object op = a["operator"];
  py::object sieve = op.attr("raw_operator");
  if (!fitted(sieve)) return py::none();
  py::object joined = gk::join_type(op.attr("inputs"), "Sieve");
  py::ssize_t width = py::len(sieve.attr("significant_columns"));
  py::object type = joined;
  if (analyzes(sieve)) {
    width += py::len(best_components(m, sieve.attr("analyzer")));
    type = analyzer_types(m, op, joined).result;
  }
  py::list dims = list_of(op.attr("inputs")[py::int_(0)].attr("get_first_dimension")(), py::int_(width));
  op.attr("outputs")[py::int_(0)].attr("type") = type(dims);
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
  py::dict to_outputs;
  to_outputs["output_names"] = op.attr("outputs");
  auto index_initializer = [&](const char* hint, py::handle values) -> py::object {
    py::object name = scope.attr("get_unique_variable_name")(hint);
    py::list positions = gk::int_list(values);
    container.attr("add_initializer")(name, int64, list_of(py::int_(positions.size())), positions);
    return name;
  };

  if (!analyzes(sieve)) {
    py::object kept_index = index_initializer("significant_columns", significant);
    columns_as(m, features, kept_index, joined, joined, opv, to_outputs).attr("add_to")(scope, container);
    return py::none();
  }

  AnalyzerTypes types = analyzer_types(m, op, joined);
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
  py::object components = columns_as(m, analyzed, best_index, types.written, types.result, opv);
  py::object kept_index = index_initializer("significant_columns", significant);
  py::object kept = columns_as(m, features, kept_index, joined, types.result, opv);
  m.attr("OnnxConcat")(kept, components, "axis"_a = 1, "op_version"_a = opv, **to_outputs)
      .attr("add_to")(scope, container);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(sieve, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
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
