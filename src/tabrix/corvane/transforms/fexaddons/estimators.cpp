// The estimators the feature-engineering transforms fit on one column
// (Frequency), on a key/value pair (the group-by family, NXOR) or on all
// candidate columns together (ClusterDBSCAN, IsolationForestAnomaly).
// Plain classes without constructor parameters; their state is ordinary
// instance attributes, so they pickle and deep-copy as they are.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/corvane/transforms/fexaddons/fexaddons.hpp"

namespace fexaddons {
namespace {

using tabrix::Args;

// Defines fit/transform classes whose fit stores what it learned on the instance and returns self,
// so calls can be chained, and whose transform needs that state. The key-based classes learn a
// Series indexed by key and look the first column up in it; NXOR keeps two means; the two
// scikit-learn based classes keep fitted models. Libraries and model classes are reached through
// the module's attributes at call time.
py::object self_of(py::handle self) { return py::reinterpret_borrow<py::object>(self); }

// Wrapping lets the key-based classes take plain arrays as well as frames; an array gets the
// column labels 0, 1, and so on.
py::object frame_of(py::handle mod, py::handle X) { return mod.attr("pd").attr("DataFrame")(X); }

// The first column of `X` by position, as a Series.
py::object first_column(py::handle mod, py::handle X) {
  return frame_of(mod, X).attr("iloc")[all_rows(py::int_(0))];
}

// Replaces a key by its number of rows at fit. Keys a, b, a give hsh_ = {a: 2, b: 1}, and
// transforming b, a returns 1, 2.
void define_frequency(py::module_& mod) {
  tabrix::ClassBuilder(mod, "Frequency")
      .method("fit", {"X", {"y", py::none()}},
              [mod](py::handle self, Args& a) -> py::object {
                py::object frame = frame_of(mod, a["X"]);
                // The label is taken by position, so the key is the first column whatever it is
                // called.
                py::object label = frame.attr("columns")[py::int_(0)];
                py::list by;
                by.append(label);
                // Counting the key column itself: missing keys form no group.
                py::setattr(self, "hsh_", frame.attr("groupby")(by)[label].attr("count")());
                return self_of(self);
              })
      .method("transform", {"X"},
              [mod](py::handle self, Args& a) -> py::object {
                // The lookup goes through the get_hsh attribute, so a subclass can replace it. The
                // result is a Series indexed by key, not by the input's row index, and a key not
                // seen at fit raises KeyError.
                return self.attr("get_hsh")(first_column(mod, a["X"]));
              })
      .method("get_hsh", {"x"}, [](py::handle self, Args& a) -> py::object { return self.attr("hsh_")[a["x"]]; })
      .finish();
}

// One group-by class: `aggs` is the value column's aggregate per key.
// Missing keys form a group of their own (NaN, after the others), so the rows
// a key column with gaps was fitted on can be transformed.
void define_group_by(py::module_& mod, const char* name, const char* aggregation, bool numeric_only) {
  // Both strings are kept as bare pointers, aggregation inside a lambda that lives as long as the
  // class, so callers must pass text that outlives it, such as literals. With "mean", rows (a, 1),
  // (a, 3), (b, 5) give aggs = {a: 2, b: 5}.
  tabrix::ClassBuilder(mod, name)
      .method("fit", {"X", {"y", py::none()}},
              [mod, aggregation, numeric_only](py::handle self, Args& a) -> py::object {
                py::object frame = frame_of(mod, a["X"]);
                py::object labels = frame.attr("columns");
                try {
                  py::object grouped = frame.attr("groupby")(labels[py::int_(0)], py::arg("dropna") = false);
                  py::object table = numeric_only
                                         ? grouped.attr(aggregation)(py::arg("numeric_only") = true)
                                         : grouped.attr(aggregation)();
                  // The whole frame is aggregated before the second column is picked. With
                  // numeric_only a non-numeric value column is gone from the table by now, so this
                  // lookup raises KeyError.
                  py::setattr(self, "aggs", table[labels[py::int_(1)]]);
                } catch (py::error_already_set& error) {
                  // Errors that is_ordinary rejects pass straight through; the others get the
                  // column labels logged at debug level and are then rethrown unchanged.
                  if (!tabrix::is_ordinary(error)) throw;
                  mod.attr("logger").attr("debug")(labels);
                  throw;
                }
                return self_of(self);
              })
      .method("transform", {"X"},
              [mod](py::handle self, Args& a) -> py::object {
                // Only the key column is read here, so the input may lack the value column that
                // fit needs.
                return self.attr("get_val")(first_column(mod, a["X"]));
              })
      .method("get_val", {"x"}, [](py::handle self, Args& a) -> py::object { return self.attr("aggs")[a["x"]]; })
      .finish();
}

// Multiplies the two columns' deviations from their fit-time means. The product is positive when
// both values lie on the same side of their means: with m1 = 2 and m2 = 20, the row (3, 30) gives
// 10 and (3, 10) gives -10.
void define_nxor(py::module_& mod) {
  tabrix::ClassBuilder(mod, "NXOR")
      .method("fit", {"X", {"y", py::none()}},
              [mod](py::handle self, Args& a) -> py::object {
                py::object X = a["X"];
                // Indexes X directly with [:, 0], so X must be a numpy-style 2-D array, not a
                // DataFrame.
                py::object first = X[all_rows(py::int_(0))];
                py::object second = X[all_rows(py::int_(1))];
                py::object mean = mod.attr("np").attr("mean");
                py::setattr(self, "m1", mean(first));
                py::setattr(self, "m2", mean(second));
                return self_of(self);
              })
      .method("transform", {"X"},
              [](py::handle self, Args& a) -> py::object {
                py::object X = a["X"];
                py::object first = X[all_rows(py::int_(0))];
                py::object second = X[all_rows(py::int_(1))];
                return (first - self.attr("m1")) * (second - self.attr("m2"));
              })
      .finish();
}

// Clusters the scaled rows once at fit, then assigns later rows by a vote of their 7 nearest
// fitted rows. Prediction therefore needs at least 7 rows at fit.
void define_cluster_dbscan(py::module_& mod) {
  tabrix::ClassBuilder(mod, "ClusterDBSCAN")
      .method("fit", {"X", {"y", py::none()}},
              [mod](py::handle self, Args& a) -> py::object {
                py::object X = a["X"];
                py::object scaler = mod.attr("StandardScaler")();
                scaler.attr("fit")(X);
                py::object scaled = scaler.attr("transform")(X);
                py::object dbscan = mod.attr("DBSCAN")(py::arg("min_samples") = 10);
                dbscan.attr("fit")(scaled);
                // Kept because transform must scale new rows with the fit-time means and
                // deviations; the classifier's distances are measured in that scaled space.
                py::setattr(self, "scaler", scaler);
                py::object labels = dbscan.attr("labels_");
                // DBSCAN cannot label new rows; a classifier taught its labels
                // (noise -1 included) generalises them.
                py::object knn = mod.attr("KNeighborsClassifier")(py::arg("n_neighbors") = 7);
                py::setattr(self, "knn", knn);
                knn.attr("fit")(scaled, labels);
                return self_of(self);
              })
      .method("transform", {"X"},
              [](py::handle self, Args& a) -> py::object {
                py::object scaled = self.attr("scaler").attr("transform")(a["X"]);
                return self.attr("knn").attr("predict")(scaled)[trailing_axis()];
              })
      .finish();
}

void define_isolation_forest(py::module_& mod) {
  tabrix::ClassBuilder(mod, "IsolationForestAnomaly")
      .method("fit", {"X", {"y", py::none()}},
              [mod](py::handle self, Args& a) -> py::object {
                // The fixed seed makes repeated fits on the same data give the same forest.
                py::object forest = mod.attr("IsolationForest")(py::arg("random_state") = 0);
                py::setattr(self, "isoforest", forest);
                forest.attr("fit")(a["X"]);
                return self_of(self);
              })
      .method("transform", {"X"},
              [](py::handle self, Args& a) -> py::object {
                // predict returns 1 for inliers and -1 for outliers, here as an (n, 1) column.
                return self.attr("isoforest").attr("predict")(a["X"])[trailing_axis()];
              })
      .finish();
}

}  // namespace

// Registers the classes in module order. The last flag makes std and median run with
// numeric_only=True; the other aggregates are called without arguments and follow pandas' own
// default.
void define_estimators(py::module_& mod) {
  define_frequency(mod);
  define_group_by(mod, "GroupByMean", "mean", false);
  define_group_by(mod, "GroupByStd", "std", true);
  define_group_by(mod, "GroupByMedian", "median", true);
  define_group_by(mod, "GroupByMin", "min", false);
  define_group_by(mod, "GroupByMax", "max", false);
  define_nxor(mod);
  define_cluster_dbscan(mod);
  define_isolation_forest(mod);
}

}  // namespace fexaddons
