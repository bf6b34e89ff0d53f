// tabrix.transformers.lanesplit: LaneSplit, a transformer that applies one
// step per column reference (an index or a tuple of indices), in order.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// Builds a Python base class for column-wise transformers: the constructor settles the list of
// column references, and subclasses supply the work per reference through three abstract methods.
// is_valid puts the references to is_colref_valid, while transform passes the array through
// perform_transformation once per reference and can end with a single perform_delete call for the
// whole list. That list, held on the instance, is the state both methods read when called. fit
// learns nothing here and returns the instance.
constexpr const char* kDoc =
    "LaneSplit represents a transformer that acts on columns or tuples of columns.\n"
    "\n"
    "    Args:\n"
    "        cols_to_be_transformed: list of column indices, or of tuples of column\n"
    "            indices, to be transformed.\n"
    "        pass_x_and_col_ref_only:\n"
    "            If True, perform_transformation will pass the x and the col_ref, not the entire column\n"
    "        delete_source_columns: If True, delete the source columns of the transformation.\n"
    "\n"
    "    Kwargs:\n";

// One body serves the three abstract methods: it raises NotImplementedError without arguments, so
// a subclass has to override whichever of them its callers reach.
[[noreturn]] py::object not_implemented(py::handle, Args&) { tabrix::raise(PyExc_NotImplementedError, py::tuple()); }

}  // namespace

PYBIND11_MODULE(lanesplit, m) {
  py::module_ mod = m;
  m.attr("abc") = tabrix::imported("abc");
  m.attr("Union") = tabrix::imported("typing").attr("Union");
  m.attr("np") = tabrix::imported("numpy");
  // The class built below reads its base from this module attribute, so the import has to come
  // first.
  m.attr("TabrixTransformer") = py::module_::import("tabrix.transformers.basestep").attr("TabrixTransformer");

  py::handle builtins = tabrix::imported("builtins");
  py::object ndarray = m.attr("np").attr("ndarray");
  py::object flag = builtins.attr("bool");
  py::object list_or_int = m.attr("Union")[py::make_tuple(builtins.attr("list"), builtins.attr("int"))];
  py::object ref = m.attr("Union")[py::make_tuple(builtins.attr("tuple"), builtins.attr("int"))];
  // Makes a new dict on each call, so the annotated methods do not share one.
  auto notes = [](std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict out;
    for (const auto& [key, value] : items) out[key] = value;
    return out;
  };

  tabrix::ClassBuilder(mod, "LaneSplit", py::make_tuple(m.attr("TabrixTransformer")))
      .doc(kDoc)
      .init({"cols_to_be_transformed", {"pass_x_and_col_ref_only", py::bool_(false)},
             {"delete_source_columns", py::bool_(false)}},
            [](py::handle self, Args& args) {
              // A lone index (bools included) is a one-reference list; anything else is kept as given.
              py::object cols = args["cols_to_be_transformed"];
              if (PyLong_Check(cols.ptr())) {
                py::list one;
                one.append(cols);
                // Without the wrapping, the loops in is_valid and transform would try to iterate
                // over an int and raise TypeError; an index of 3 becomes [3].
                py::setattr(self, "cols_to_be_transformed", one);
              }
              return py::none();
            })
      .abstract_method("perform_transformation", {"X", "column_ref"}, not_implemented)
      .abstract_method("is_colref_valid", {"X", "column_ref"}, not_implemented)
      .abstract_method("perform_delete", {"X", "column_ref"}, not_implemented)
      .method("is_valid", {"X"},
              [](py::handle self, Args& args) -> py::object {
                py::object X = args["X"];
                // Unlike in transform, the references are all tested against the same X, and the
                // first refusal ends the loop: with [0, (1, 2)] and a falsy answer for 0, the
                // tuple is not asked about.
                for (py::handle ref : self.attr("cols_to_be_transformed"))
                  if (!tabrix::truthy(self.attr("is_colref_valid")(X, ref))) return py::bool_(false);
                // Also reached when the list of references is empty, which therefore counts as
                // valid.
                return py::bool_(true);
              })
      .method("fit", {"X", {"y", py::none()}},
              [](py::handle self, Args&) { return py::reinterpret_borrow<py::object>(self); })
      .method("transform", {"X"},
              [](py::handle self, Args& args) -> py::object {
                py::object X = args["X"];
                // Chained: each step sees the array the previous one returned.
                for (py::handle ref : self.attr("cols_to_be_transformed"))
                  X = self.attr("perform_transformation")(X, ref);
                // The list as the instance holds it now: a step may have replaced it.
                if (tabrix::truthy(self.attr("delete_source_columns")))
                  X = self.attr("perform_delete")(X, self.attr("cols_to_be_transformed"));
                // With no references and the delete flag off, this is the very object taken from
                // the arguments.
                return X;
              })
      .annotate("__init__", notes({{"cols_to_be_transformed", list_or_int},
                                   {"pass_x_and_col_ref_only", flag},
                                   {"delete_source_columns", flag}}))
      .annotate("perform_transformation", notes({{"X", ndarray}, {"column_ref", ref}, {"return", ndarray}}))
      .annotate("is_colref_valid", notes({{"X", ndarray}, {"column_ref", ref}, {"return", flag}}))
      .annotate("perform_delete", notes({{"X", ndarray}, {"column_ref", ref}, {"return", ndarray}}))
      .annotate("is_valid", notes({{"X", ndarray}, {"return", flag}}))
      .annotate("fit", notes({{"X", ndarray}, {"y", ndarray}, {"return", py::str("LaneSplit")}}))
      .annotate("transform", notes({{"X", ndarray}, {"return", ndarray}}))
      .finish();
}
