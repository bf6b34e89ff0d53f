// tabrix.transformers.basestep: TabrixTransformer, the abstract base of the
// general transformers, with the hyper-parameter mixin.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

constexpr const char* kDoc =
    "Makes explicit the methods that are implicit in scikit-learn's TransformerMixin.\n"
    "\n"
    "fit tunes the transformer to match the data; transform manipulates the data\n"
    "based on what the transformer decided to do in fit.";

}  // namespace

PYBIND11_MODULE(basestep, m) {
  py::module_ mod = m;
  py::handle abc = tabrix::imported("abc");
  // The imported names become module attributes, as imports at the top of a Python module would,
  // and the bases below are read back from them.
  m.attr("ABC") = abc.attr("ABC");
  m.attr("abstractmethod") = abc.attr("abstractmethod");
  m.attr("np") = tabrix::imported("numpy");
  tabrix::imported("sklearn.base");  // so that sklearn.base is an attribute of the package
  m.attr("sklearn") = tabrix::imported("sklearn");
  m.attr("OptimizationParametersMixin") =
      py::module_::import("tabrix.mixins.optimization").attr("OptimizationParametersMixin");

  py::object ndarray = m.attr("np").attr("ndarray");
  // The return note of fit is the class name as a string, because the class object does not exist
  // until the builder below has run.
  py::dict fit_notes, transform_notes;
  fit_notes["X"] = ndarray;
  fit_notes["y"] = ndarray;
  fit_notes["return"] = "TabrixTransformer";
  transform_notes["X"] = ndarray;
  transform_notes["return"] = ndarray;

  py::tuple bases = py::make_tuple(m.attr("ABC"), m.attr("sklearn").attr("base").attr("TransformerMixin"),
                                   m.attr("OptimizationParametersMixin"));
  // ABCMeta refuses to instantiate a class that still has abstract methods, so a subclass has to
  // define both fit and transform. The bodies here return None, which is what a subclass gets when
  // it calls up to them.
  tabrix::ClassBuilder(mod, "TabrixTransformer", bases, abc.attr("ABCMeta"))
      .doc(kDoc)
      .abstract_method("fit", {"X", {"y", py::none()}}, [](py::handle, Args&) { return py::none(); })
      .abstract_method("transform", {"X"}, [](py::handle, Args&) { return py::none(); })
      .annotate("fit", fit_notes)
      .annotate("transform", transform_notes)
      .finish();
}
