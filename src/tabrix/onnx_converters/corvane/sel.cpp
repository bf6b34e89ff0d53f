// tabrix.onnx_converters.corvane.sel: exports the fitted feature selectors
// SelA, SelB and SelC as one gather of the kept columns from the inputs
// joined in a type that holds them all.
#include <string>

#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;
using gk::list_of;

namespace {

// The kept column positions, by what the selector holds: the list SelA and
// SelB fit, or everything SelC does not remove.
py::list kept_columns(py::handle op) {
  py::object selector = op.attr("raw_operator");
  // This list is tested first and returned in its own order without asking for any input width, so
  // a selector that has it also exports when the number of columns is open.
  if (py::hasattr(selector, "cols_to_keep_final_")) return selector.attr("cols_to_keep_final_");
  if (!py::hasattr(selector, "colids_to_remove"))
    tabrix::raise(PyExc_ValueError, py::str("Missing required attribute in transformer {}")
                                        .format(tabrix::text_of(selector.attr("__class__"))));
  py::object removed = selector.attr("colids_to_remove");
  py::list inputs = op.attr("inputs");
  const std::string owner = gk::step_name(op);
  py::list kept;
  if (inputs.size() > 1) {
    // Positions then count inputs, which only matches the joined columns when
    // every input is one column wide.
    for (py::handle input : inputs) {
      std::optional<std::int64_t> width = gk::known_width(input);
      // An unknown width is an empty optional, which compares unequal to 1: it is refused too, and
      // the message then shows None.
      if (width != 1)
        tabrix::raise(PyExc_ValueError,
                      py::str("{} on several inputs needs one column per input; input '{}' has {} columns")
                          .format(owner, tabrix::text_of(input.attr("raw_name")),
                                  width ? py::object(py::int_(*width)) : py::object(py::none())));
    }
    // With three one-column inputs and position 1 removed, this keeps [0, 2]. A removed position
    // past the last input matches no i and has no effect.
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (!tabrix::contains(removed, py::int_(i))) kept.append(i);
    return kept;
  }
  const std::int64_t width = gk::fixed_width(inputs, owner, "it keeps every column it does not remove, "
                                                           "which needs their number");
  // Here positions count the columns of a single input: at width 4 with 0 and 2 removed, [1, 3]
  // stay.
  for (std::int64_t i = 0; i < width; ++i)
    if (!tabrix::contains(removed, py::int_(i))) kept.append(i);
  return kept;
}

py::object shape_calculator(py::module_&, Args& a) {
  py::object op = a["operator"];
  const std::string owner = gk::step_name(op);
  // The declared width is the length of the same list the converter gathers by, so both must keep
  // taking it from kept_columns or the declared shape and the graph disagree.
  gk::declare_output(op, gk::passthrough_dtype(op.attr("inputs"), owner), py::int_(kept_columns(op).size()), owner);
  return py::none();
}

py::object converter(py::module_& m, Args& a) {
  py::object scope = a["scope"], op = a["operator"], container = a["container"];
  py::list kept = kept_columns(op);
  py::object out = op.attr("outputs")[py::int_(0)];
  // Joining straight into the declared output type leaves Gather, which keeps its input's element
  // type, nothing to cast.
  py::object joined = gk::join(scope, container, op.attr("inputs"), gk::declared_output_type(op));
  py::object index = scope.attr("get_unique_variable_name")("col_idx");
  // The index is one-dimensional even for one kept column: a scalar index would make Gather drop
  // axis 1 and return a vector instead of a one-column matrix.
  container.attr("add_initializer")(index, m.attr("onnx_proto").attr("TensorProto").attr("INT64"),
                                    list_of(py::int_(kept.size())), kept);
  container.attr("add_node")("Gather", list_of(joined, index), list_of(out.attr("full_name")), "axis"_a = 1,
                             "name"_a = scope.attr("get_unique_operator_name")("GatherColumn"));
  return py::none();
}

}  // namespace

PYBIND11_MODULE(sel, m) {
  py::module_ mod = m;
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  // The converter looks up onnx_proto on the module when it runs, so this name has to stay bound.
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"SelA", "SelB", "SelC"});

  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::ConverterFunctions fns = gk::define_converter(mod, "sel", shape_calculator, converter);

  // One pair of functions serves the three classes because kept_columns goes by the attributes a
  // selector holds, not by its class. The classes are read from the module, so they must be bound
  // before this loop.
  for (const char* name : {"SelA", "SelB", "SelC"})
    gk::register_converter_by_keywords(mod, m.attr(name), fns.shape_calculator, fns.converter);
}
