// tabrix.corvane.transforms.fexcore: the feature-engineering core.
//
// The import binds the names the module's code reaches at call time, the JSON
// constants and the logger, then creates the functions and classes in a fixed
// order (a class's base must exist before it).
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace py = pybind11;

PYBIND11_MODULE(fexcore, m) {
  py::module_ mod = m;
  fexcore::set_module(mod);

  // Standard modules and names.
  for (const char* name : {"copy", "inspect", "logging", "multiprocessing", "operator", "random", "uuid"})
    m.attr(name) = py::module_::import(name);
  py::module_ abc = py::module_::import("abc");
  m.attr("ABC") = abc.attr("ABC");
  m.attr("abstractmethod") = abc.attr("abstractmethod");

  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");

  m.attr("FeatureAgglomeration") = py::module_::import("sklearn.cluster").attr("FeatureAgglomeration");
  py::module_ decomposition = py::module_::import("sklearn.decomposition");
  m.attr("PCA") = decomposition.attr("PCA");
  m.attr("FastICA") = decomposition.attr("FastICA");
  py::module_ feature_selection = py::module_::import("sklearn.feature_selection");
  m.attr("SelectKBest") = feature_selection.attr("SelectKBest");
  m.attr("f_classif") = feature_selection.attr("f_classif");
  m.attr("f_regression") = feature_selection.attr("f_regression");
  m.attr("Nystroem") = py::module_::import("sklearn.kernel_approximation").attr("Nystroem");
  py::module_ preprocessing = py::module_::import("sklearn.preprocessing");
  for (const char* name : {"KBinsDiscretizer", "MinMaxScaler", "OneHotEncoder", "StandardScaler"})
    m.attr(name) = preprocessing.attr(name);

  m.attr("fexbits") = py::module_::import("tabrix.corvane.transforms.fexbits");
  m.attr("colprobe") = py::module_::import("tabrix.utils.colprobe");
  m.attr("CorvaneTransformer") =
      py::module_::import("tabrix.corvane.transforms.estbridge").attr("CorvaneTransformer");
  m.attr("Velt_raise_exception") = py::module_::import("tabrix.utils.arrkit").attr("Velt_raise_exception");

  m.attr("JSON_FUNCTION_NAME_TOKEN") = "functionName";
  m.attr("JSON_PARAMETER_TOKEN") = "parameter";
  m.attr("JSON_TYPE_TOKEN") = "type";
  m.attr("JSON_TYPE_FEATURE_VALUE") = "feature";
  m.attr("JSON_TYPE_FUNCTION_VALUE") = "function";

  tabrix::bind_logger(mod);

  // Functions and classes, in definition order.
  fexcore::add_resolve_basic_datatypes(mod);
  fexcore::add_search_space(mod);  // AbstractCandidatesSpaceDescriptor, Singleton..., CandidatesSpaceDescriptor
  fexcore::add_dataset_s(mod);
  fexcore::add_make_df_ready(mod);
  fexcore::add_selectors(mod);  // SelA, SelB, SelC
  fexcore::add_relay(mod);
  fexcore::add_tablekit(mod);
  fexcore::add_idle_pass(mod);
  fexcore::add_unomap(mod);
  fexcore::add_duomap(mod);
  fexcore::add_sieve(mod);
  fexcore::add_freemap(mod);
  fexcore::add_unofit(mod);
  fexcore::add_tb2(mod);
  fexcore::add_wholemap(mod);
  fexcore::add_transformbase(mod);
}
