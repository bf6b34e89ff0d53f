// tabrix.transformers.wordmill: the text chain. SmallDataTextDetector finds
// free-text columns, WordGraph cleans them and turns them into TF-IDF/SVD
// features through the generators SmallDataWordGraph and TermWeight.
#include "tabrix/transformers/wordmill/wordmill.hpp"

namespace py = pybind11;

// Assembles the module in two stages: imported libraries, the seed and the logger become module
// attributes, then the add_ functions register functions and classes on it. The order matters,
// since add_detector takes its base classes from those attributes.
PYBIND11_MODULE(wordmill, m) {
  py::module_ mod = m;
  m.attr("logging") = tabrix::imported("logging");
  m.attr("statistics") = tabrix::imported("statistics");
  m.attr("typing") = tabrix::imported("typing");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("pd") = tabrix::imported("pandas");
  m.attr("BaseEstimator") = py::module_::import("sklearn.base").attr("BaseEstimator");
  m.attr("TransformerMixin") = py::module_::import("sklearn.base").attr("TransformerMixin");
  m.attr("TruncatedSVD") = py::module_::import("sklearn.decomposition").attr("TruncatedSVD");
  m.attr("TfidfVectorizer") = py::module_::import("sklearn.feature_extraction.text").attr("TfidfVectorizer");
  m.attr("DateDatasetDetector") =
      py::module_::import("tabrix.detectors.date_time.calendarspot").attr("DateDatasetDetector");
  // Each new SmallDataTextDetector seeds its own generator from this attribute, so two detectors
  // given the same calls in the same order draw the same samples.
  m.attr("SEED") = 33;
  tabrix::bind_logger(mod);

  wordmill::add_functions(mod);
  wordmill::add_option_names(mod);
  wordmill::add_detector(mod);
  wordmill::add_wordgraph(mod);
  wordmill::add_generators(mod);
}
