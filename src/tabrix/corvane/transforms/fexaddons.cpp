// tabrix.corvane.transforms.fexaddons: the extra estimators the
// feature-engineering transforms fit per column, per pair or on all candidate
// columns, two preprocessing classes, and ToValues.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/corvane/transforms/fexaddons/fexaddons.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace fexaddons {

// Builds the Python extension module for the extra estimators and holds two index helpers that the
// topic files share. Initialisation binds libraries and classes as module attributes, has the
// topic files define their classes, and adds ToValues last. Many method bodies look those
// attributes up through the module when they run, so rebinding one changes what later calls use.
py::tuple all_rows(py::handle column) {
  return py::make_tuple(py::slice(py::none(), py::none(), py::none()), column);
}

// Indexing an array of shape (n,) with this gives (n, 1), the column form that joining along axis
// 1 needs.
py::tuple trailing_axis() { return py::make_tuple(py::ellipsis(), py::none()); }

}  // namespace fexaddons

namespace {

// `from sklearn.preprocessing import Imputer`, falling back to SimpleImputer on
// newer scikit-learn where the old class is gone.
py::object import_imputer() {
  // A missing module and a missing class both lead to the fallback; a different exception is
  // rethrown.
  try {
    py::object module = py::module_::import("sklearn.preprocessing");
    return module.attr("Imputer");
  } catch (py::error_already_set& error) {
    // A from-import reports a missing name as ImportError.
    if (!error.matches(PyExc_ImportError) && !error.matches(PyExc_AttributeError)) throw;
  }
  return py::module_::import("sklearn.impute").attr("SimpleImputer");
}

}  // namespace

PYBIND11_MODULE(fexaddons, m) {
  py::module_ mod = m;
  m.attr("uuid") = tabrix::imported("uuid");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("pd") = tabrix::imported("pandas");
  m.attr("DBSCAN") = py::module_::import("sklearn.cluster").attr("DBSCAN");
  m.attr("IsolationForest") = py::module_::import("sklearn.ensemble").attr("IsolationForest");
  m.attr("KNeighborsClassifier") = py::module_::import("sklearn.neighbors").attr("KNeighborsClassifier");
  m.attr("StandardScaler") = py::module_::import("sklearn.preprocessing").attr("StandardScaler");
  m.attr("FC") = py::module_::import("tabrix.utils.colprobe");
  // Has to be bound before ToValues is built below, which reads it back as its base class.
  m.attr("CorvaneTransformer") =
      py::module_::import("tabrix.corvane.transforms.estbridge").attr("CorvaneTransformer");
  m.attr("Imputer") = import_imputer();
  m.attr("logging") = tabrix::imported("logging");
  tabrix::bind_logger(mod);

  fexaddons::define_preprocessing(mod);
  fexaddons::define_estimators(mod);

  tabrix::ClassBuilder(mod, "ToValues", py::make_tuple(m.attr("CorvaneTransformer")))
      .init({}, [mod](py::handle self, Args& args) -> py::object {
        tabrix::super_of(args.owner(), self).attr("__init__")();
        // The uuid4 part differs per instance, so long_name and name, both copied from uid,
        // identify one object and not the class.
        py::object uid = py::str("TV-_") + py::str(mod.attr("uuid").attr("uuid4")());
        py::setattr(self, "uid", uid);
        py::setattr(self, "long_name", self.attr("uid"));
        py::setattr(self, "name", self.attr("long_name"));
        return py::none();
      })
      .method("fit", {"X", "y"},
              [](py::handle self, Args&) -> py::object { return py::reinterpret_borrow<py::object>(self); })
      .method("transform", {"X"}, [](py::handle, Args& a) -> py::object { return a["X"].attr("values"); })
      .finish();
}
