// tabrix.mixins.optimization: OptimizationParametersMixin, which turns a
// component's hyper-parameter descriptors into ranges and candidate lists.
#include "native/checked.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// Builds an annotations dict from name and type pairs. Both parts become Python strings, so a type
// such as "list[NumberOrCategory]" stays text until something evaluates it; a repeated name would
// keep its last type.
py::dict notes(std::initializer_list<std::pair<const char*, const char*>> items) {
  py::dict out;
  for (const auto& [key, value] : items) out[key] = value;
  return out;
}

}  // namespace

PYBIND11_MODULE(optimization, m) {
  // The method lambdas copy this handle because they run after the initializer has returned. They
  // look the helpers up through it at call time, so a replaced module attribute takes effect.
  py::module_ mod = m;
  m.attr("Number") = tabrix::imported("numbers").attr("Number");
  m.attr("Iterable") = tabrix::imported("typing").attr("Iterable");
  py::module_ knobkinds = py::module_::import("tabrix.utils.knobkinds");
  m.attr("get_param_dist_from_objects") = knobkinds.attr("get_param_dist_from_objects");
  m.attr("get_param_ranges_from_objects") = knobkinds.attr("get_param_ranges_from_objects");
  // The static str type is not a reference owned here, so it is borrowed: the wrapper takes its
  // own count.
  m.attr("Category") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
  // Evaluates Number | str, so both attributes must be set first.
  m.attr("NumberOrCategory") = tabrix::checked(PyNumber_Or(m.attr("Number").ptr(), m.attr("Category").ptr()));

  // A subclass supplies get_param_objects and set_params, which raise NotImplementedError here,
  // and the tabrix_tags attribute that get_tags reads.
  tabrix::ClassBuilder(mod, "OptimizationParametersMixin")
      .doc("Detailed description of the hyperparameters that are available to optimize, and the ability to set them")
      .method("get_param_objects", {},
              [](py::handle, Args&) -> py::object { tabrix::raise(PyExc_NotImplementedError, py::tuple()); })
      .method("get_param_ranges", {},
              [mod](py::handle self, Args&) -> py::object {
                // Looked up on self, so a subclass's override provides the descriptors.
                py::object objects = self.attr("get_param_objects")();
                // None means nothing to tune. The result is still a pair, so callers can unpack
                // it; an empty container goes on to the helper.
                if (objects.is_none()) return py::make_tuple(py::dict(), py::dict());
                return mod.attr("get_param_ranges_from_objects")(objects);
              },
              "The ranges of the hyperparameters, keyed by name, and the index ranges\n"
              "of the categorical ones: (param_ranges, param_categorical_indices)")
      .method("get_param_dist", {},
              [mod](py::handle self, Args&) -> py::object {
                py::object objects = self.attr("get_param_objects")();
                // Here None gives one empty dict, not the pair get_param_ranges returns.
                if (objects.is_none()) return py::dict();
                return mod.attr("get_param_dist_from_objects")(objects);
              },
              "The candidate values of each hyperparameter, keyed by name,\n"
              "for a search over distributions")
      .method("set_params", {"params"},
              [](py::handle, Args&) -> py::object { tabrix::raise(PyExc_NotImplementedError, py::tuple()); },
              "Specify exact hyperparameter values to use")
      .method("get_tags", {}, [](py::handle self, Args&) -> py::object { return self.attr("tabrix_tags"); },
              "Get descriptive tags")
      .annotate("get_param_objects", notes({{"return", "dict"}}))
      .annotate("get_param_ranges", notes({{"return", "tuple[dict, dict]"}}))
      .annotate("get_param_dist", notes({{"return", "dict[str, list[NumberOrCategory]]"}}))
      .annotate("set_params", notes({{"params", "dict"}, {"return", "None"}}))
      .annotate("get_tags", notes({{"return", "Iterable[str]"}}))
      .finish();
}
