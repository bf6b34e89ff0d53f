// Column selectors: SelA (univariate scores), SelB (an estimator's feature
// importances) and SelC (drops given columns).
#include <cmath>
#include <limits>

#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// Looked up on each call through the module object, so the helpers below use whatever the Python
// module currently binds to np.
py::object np() { return module().attr("np"); }

// Equivalent to X[:, positions] in Python. The output columns follow the order of positions, and a
// position listed twice yields its column twice.
py::object all_rows(py::handle X, py::handle positions) { return X[py::make_tuple(full_slice(), positions)]; }

// How many columns are picked by score beyond the must-keep ones: a count
// (a >= 1), a share of the other columns (0 < a < 1), or else the number of
// scores above their mean.
py::object count_to_pick(py::handle self, py::handle X, py::handle scores) {
  // The result becomes k_, which find_k_top_indices hands to Python's range, so it has to be an
  // integer.
  py::object a = self.attr("additional_col_count_to_keep");
  py::int_ one(1), zero(0);
  // A count is returned unchanged, neither rounded nor limited to the columns available;
  // find_k_top_indices stops by itself when the columns run out.
  if (a >= one) return a;
  if (a > zero) {
    // The share applies to the columns that are not protected, and int() cuts the product down.
    // With 10 columns, 2 must-keep ones and a = 0.3, it is 8 * 0.3 = 2.4, so 2 are picked; with 3
    // others it is 0.9, so none are.
    py::object others = py::int_(column_count(X)) - py::int_(py::len(self.attr("cols_ids_must_keep")));
    return py::int_(others * a);
  }
  // Reached for zero or a negative value. Scores 1, 2 and 9 have the mean 4, so the count is 1.
  // The scores of must-keep columns take part in both the mean and the count. One NaN makes the
  // mean NaN, no comparison holds and the count is 0.
  py::object values = np().attr("asarray")(scores);
  py::object above = values.attr("__gt__")(np().attr("mean")(values));
  return py::int_(above.attr("sum")());
}

// Fills cols_to_keep_final_ with the must-keep positions plus up to k_ best-scored others. Columns
// already taken are masked with minus infinity, so each round finds the next best. With scores 5,
// 1, 9, 7, must-keep [0] and k_ = 2, the rounds pick 2 and then 3, giving [0, 2, 3]. k_ has to be
// set before the call.
py::object find_k_top_indices(py::handle self, Args& args) {
  py::list scores;
  // Copied into a list of its own, because the masking below must not alter the scores the caller
  // passed in.
  for (py::handle s : args["sel_scores"]) scores.append(s);
  py::list keep;
  // The attribute refers to this same list, so the later appends and the sort show through it
  // without storing it again.
  py::setattr(self, "cols_to_keep_final_", keep);
  py::float_ minus_inf(-std::numeric_limits<double>::infinity());
  for (py::handle position : self.attr("cols_ids_must_keep")) {
    keep.append(position);
    scores[py::reinterpret_borrow<py::object>(position)] = minus_inf;  // Python indexing: an unknown position raises IndexError
  }
  std::vector<double> values;
  values.reserve(py::len(scores));
  // Plain doubles let the repeated search run without a Python call for each comparison.
  for (py::handle s : scores) values.push_back(py::float_(py::reinterpret_borrow<py::object>(s)).cast<double>());
  // A k_ of zero or less gives no rounds, leaving just the must-keep columns.
  py::object rounds = tabrix::imported("builtins").attr("range")(self.attr("k_"));
  for (py::handle round : rounds) {
    (void)round;
    // numpy's argmax: the first NaN, else the first of the greatest.
    std::size_t best = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (std::isnan(values[i])) {
        best = i;
        break;
      }
      if (values[i] > values[best]) best = i;
    }
    // Minus infinity as the maximum means that no unmasked column is left, so a k_ larger than the
    // number of columns ends here rather than adding positions twice.
    if (values.empty() || values[best] == -std::numeric_limits<double>::infinity()) break;
    keep.append(py::int_(best));
    values[best] = -std::numeric_limits<double>::infinity();
  }
  // Selected columns come out in the order they have in X, not in order of score.
  keep.attr("sort")();
  return py::none();
}

// Shared by SelA and SelB. It reads the list that find_k_top_indices stored, so fit has to run
// first, and X must have its columns in the same order as in fit.
py::object select_transform(py::handle self, Args& args) {
  py::object X = args["X"];
  try {
    return all_rows(X, self.attr("cols_to_keep_final_"));
  } catch (py::error_already_set& error) {
    // Errors that do not count as ordinary pass through without being logged.
    if (!tabrix::is_ordinary(error)) throw;
    py::object caught = error.value();
    logger().attr("error")("Error in executing SEL", py::arg("exc_info") = caught);
    logger().attr("debug")(py::str("columns to keep") + py::str(self.attr("cols_to_keep_final_")));
    logger().attr("debug")(py::str("# of columns in df : ") + py::str(py::int_(column_count(X))));
    // Logging does not swallow the failure: the caller still gets the original exception.
    throw;
  }
}

// Constructor body of SelA and SelB; the parameters are already stored.
void name_selector(py::handle self, Args& args, const char* name) {
  // The base initialiser runs first, so the names set below replace any that it may assign.
  tabrix::super_of(args.owner(), self).attr("__init__")();
  // A fresh UUID keeps two selectors of the same kind apart; long_name and uid hold the same text,
  // while name stays the bare class name.
  py::str long_name = py::str("{}-{}").format(name, text_of(module().attr("uuid").attr("uuid4")()));
  py::setattr(self, "long_name", long_name);
  py::setattr(self, "uid", long_name);
  py::setattr(self, "name", py::str(name));
}

}  // namespace

// CorvaneTransformer must already be registered in m, since it is read here as the base of all
// three classes.
void add_selectors(py::module_& m) {
  py::object base = m.attr("CorvaneTransformer");
  tabrix::ClassBuilder(m, "SelA", py::make_tuple(base))
      .init({"cols_ids_must_keep", "additional_col_count_to_keep", "ptype"},
            [](py::handle self, Args& args) {
              name_selector(self, args, "SelA");
              return py::none();
            })
      .method("fit", {"X", "y"},
              [](py::handle self, Args& args) {
                py::object X = args["X"];
                py::module_& mod = module();
                // Any ptype other than "classification" is scored as regression.
                const bool classification = py::object(self.attr("ptype")).equal(py::str("classification"));
                py::object score_func = mod.attr(classification ? "f_classif" : "f_regression");
                // With k = "all" SelectKBest drops nothing; it serves just to compute scores_, and
                // the cut is made by find_k_top_indices.
                py::object selector = mod.attr("SelectKBest")(py::arg("score_func") = score_func, py::arg("k") = "all");
                selector.attr("fit")(X, args["y"]);
                py::object scores = selector.attr("scores_");
                // Counted from the raw scores, before NaNs are replaced below, so the replacement
                // zeros do not enter the mean.
                py::setattr(self, "k_", count_to_pick(self, X, scores));
                // find_k_top_indices treats a NaN as the greatest value, so an unscorable column
                // would be picked first. A score of 0 puts it behind the columns with positive
                // scores.
                if (tabrix::truthy(np().attr("isnan")(scores).attr("any")())) {
                  py::list cleaned;
                  for (py::handle s : scores) {
                    const bool nan = tabrix::truthy(np().attr("isnan")(s));
                    cleaned.append(nan ? py::object(py::int_(0)) : py::reinterpret_borrow<py::object>(s));
                  }
                  scores = cleaned;
                }
                // Called through the Python attribute, so an override in a subclass takes effect.
                self.attr("find_k_top_indices")(scores);
                return py::reinterpret_borrow<py::object>(self);
              })
      .method("transform", {"X", {"n_jobs", py::int_(1)}}, select_transform)
      .method("find_k_top_indices", {"sel_scores"}, find_k_top_indices)
      .finish();

  // Works like SelA, but takes its scores from an estimator that must expose feature_importances_
  // after fitting.
  tabrix::ClassBuilder(m, "SelB", py::make_tuple(base))
      .attr("score_percentile_threshold", py::int_(10))
      .init({"cols_ids_must_keep", "additional_col_count_to_keep", "ptype", "eval_algo"},
            [](py::handle self, Args& args) {
              name_selector(self, args, "SelB");
              return py::none();
            })
      .method("fit", {"X", "y"},
              [](py::handle self, Args& args) {
                py::object X = args["X"];
                py::module_& mod = module();
                // May be a class or a ready object. A class is built with a fixed random_state,
                // which its constructor has to accept.
                py::object algo = self.attr("eval_algo");
                // The caller's estimator is never fitted: a class is instantiated, an object copied.
                py::object fitted = tabrix::truthy(mod.attr("inspect").attr("isclass")(algo))
                                        ? algo(py::arg("random_state") = 7)
                                        : mod.attr("copy").attr("deepcopy")(algo);
                py::setattr(self, "eval_algo_", fitted);
                fitted.attr("fit")(X, args["y"]);
                py::object importances = fitted.attr("feature_importances_");
                py::setattr(self, "k_", count_to_pick(self, X, importances));
                // Importances go in as they are, without the NaN replacement of SelA, so a NaN
                // importance would be picked first.
                self.attr("find_k_top_indices")(importances);
                // The fitted estimator is needed just for its importances; dropping it keeps it
                // from living on with the selector. If a step above throws, the attribute stays.
                py::delattr(self, "eval_algo_");
                return py::reinterpret_borrow<py::object>(self);
              })
      .method("transform", {"X", {"n_jobs", py::int_(1)}}, select_transform)
      .method("find_k_top_indices", {"sel_scores"}, find_k_top_indices)
      .finish();

  // Learns nothing in fit; the positions to drop come from the constructor and are applied to the
  // width of each X given to transform.
  tabrix::ClassBuilder(m, "SelC", py::make_tuple(base))
      .init({"colids_to_remove"},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              return py::none();
            })
      .method("fit", {"X", "y"}, [](py::handle self, Args&) { return py::reinterpret_borrow<py::object>(self); })
      .method("transform", {"X"},
              [](py::handle self, Args& args) {
                py::object X = args["X"];
                py::list positions;
                for (py::ssize_t i = 0; i < column_count(X); ++i) positions.append(i);
                // The list's remove works by value: with 4 columns and [1, 3] to drop, [0, 2]
                // remains. A position that is negative, too large or listed twice is not found and
                // raises ValueError.
                for (py::handle c : self.attr("colids_to_remove")) positions.attr("remove")(c);
                return all_rows(X, positions);
              })
      .finish();
}

}  // namespace fexcore
