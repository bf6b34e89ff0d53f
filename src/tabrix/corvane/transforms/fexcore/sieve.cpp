// Sieve: keeps significant (and protected) columns and replaces the rest by
// the leading components of an analyzer, up to 90% of explained variance.
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// Subclasses of ndarray pass as well. Fit and transform both call this first, because they go on
// to use shape and column positions.
void require_array(py::handle X) {
  py::object np = module().attr("np");
  if (py::isinstance(X, np.attr("ndarray"))) return;
  py::str message = py::str("Insufficient parameter type {0} (required: {1}).")
                        .format("X", py::str(np.attr("ndarray")));
  module().attr("Velt_raise_exception")(message, py::arg("exception_type") = "TypeError");
}

// Components whose preceding ratios sum to less than 0.9.
py::list chosen_components(py::handle analyzer) {
  // Needs an analyzer that has been fitted, since both attributes read here are results of
  // fitting.
  py::object ratios = analyzer.attr("explained_variance_ratio_");
  const long count = analyzer.attr("n_components_").cast<long>();
  py::list chosen;
  py::object before = py::int_(0);
  py::float_ limit(0.9);
  for (long i = 0; i < count; ++i) {
    // Testing the sum before adding the current ratio includes the component that crosses the
    // limit. Ratios 0.6, 0.25, 0.1 and 0.05 give preceding sums 0, 0.6, 0.85 and 0.95, so
    // components 0, 1 and 2 are chosen. The first is taken whatever its ratio; if that ratio is
    // NaN, later comparisons fail and it stays the only one.
    if (before < limit) chosen.append(i);
    before = before + py::object(ratios[py::int_(i)]);
  }
  return chosen;
}

}  // namespace

// CorvaneTransformer has to be present in m before this runs.
void add_sieve(py::module_& m) {
  py::object none = py::none();
  tabrix::ClassBuilder(m, "Sieve", py::make_tuple(m.attr("CorvaneTransformer")))
      .init({"significance", {"protected_cols", none}, {"analyzer", none}},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              // Each instance gets its own empty list, so later code can search and loop over it
              // without testing for None.
              if (args["protected_cols"].is_none()) py::setattr(self, "protected_cols", py::list());
              py::setattr(self, "protected_cols_transformed_", py::none());
              // None in the two column lists marks an instance that has not been fitted; transform
              // tests for it.
              py::setattr(self, "significant_columns", py::none());
              py::setattr(self, "nonsignificant_columns", py::none());
              py::setattr(self, "num_of_additional_columns", py::none());
              // A new PCA for each instance, so that fitting one Sieve cannot change the analyzer
              // of another.
              if (args["analyzer"].is_none()) py::setattr(self, "analyzer", module().attr("PCA")());
              return py::none();
            })
      .method("fit", {"X", {"y", py::none()}},
              [](py::handle self, Args& args) {
                py::object X = args["X"];
                require_array(X);
                py::object significance = self.attr("significance");
                py::object protected_cols = self.attr("protected_cols");
                const py::ssize_t n = column_count(X);
                py::float_ zero(0.0);
                py::list significant, other;
                // Splits the column positions into two ascending lists. With significance 0.2, 0,
                // 0.5, 0 and protected column 3, significant becomes [0, 2, 3] and other [1].
                // Significance must have an entry for each column, protected ones included, as it
                // is read first. A NaN entry is not above zero and counts as nonsignificant.
                for (py::ssize_t i = 0; i < n; ++i) {
                  py::int_ ii(i);
                  const bool keep =
                      py::object(significance[ii]) > zero || protected_cols.contains(ii);
                  (keep ? significant : other).append(ii);
                }
                py::setattr(self, "significant_columns", significant);
                py::setattr(self, "nonsignificant_columns", other);
                // Nothing left to analyze when every column is kept.
                if (!other.empty()) self.attr("analyzer").attr("fit")(columns_of(X, other));
                return py::reinterpret_borrow<py::object>(self);
              })
      .method("transform", {"X"},
              [](py::handle self, Args& args) {
                py::object X = args["X"];
                require_array(X);
                py::object significant = self.attr("significant_columns");
                py::object other = self.attr("nonsignificant_columns");
                // Checked before any column is taken, since the lists are used as indices right
                // below.
                if (significant.is_none() || other.is_none()) {
                  module().attr("Velt_raise_exception")(
                      "Missing column indices - transformer needs to be fitted before transformation.");
                }
                py::object np = module().attr("np");
                // Columns are taken by the positions found in fit, so X must have the same column
                // layout here.
                py::object kept = columns_of(X, significant);
                py::object block;
                // The analyzer was not fitted in this case, so it must not be used. A block of
                // width zero lets the code below run unchanged, and giving it the dtype of X keeps
                // concatenate from widening, say, float32 to float64.
                if (py::len(other) == 0) {
                  block = np.attr("empty")(py::make_tuple(X.attr("shape")[py::int_(0)], 0),
                                           py::arg("dtype") = X.attr("dtype"));
                } else {
                  py::object analyzer = self.attr("analyzer");
                  py::object picked;
                  if (py::hasattr(analyzer, "explained_variance_ratio_")) {
                    picked = chosen_components(analyzer);
                  } else {
                    // An analyzer without variance ratios offers nothing to choose by, so just its
                    // first output column is used.
                    py::list first;
                    first.append(0);
                    picked = first;
                  }
                  // The analyzer receives the same columns in the same order as in fit.
                  block = columns_of(analyzer.attr("transform")(columns_of(X, other)), picked);
                }
                // Kept columns come first and the components after them; the mapping below depends
                // on this order.
                py::object result = np.attr("concatenate")(py::make_tuple(kept, block), py::arg("axis") = 1);
                // Maps each protected column's position in X to its position in the result. As
                // kept columns lead the result, the index within significant is the output
                // position: with [0, 2, 3], column 3 maps to 2. A protected position that X does
                // not have is not in the list and raises ValueError.
                py::dict positions;
                for (py::handle c : self.attr("protected_cols"))
                  positions[c] = significant.attr("index")(c);
                // Transform writes to the instance: this mapping and the number of added columns
                // describe the latest call.
                py::setattr(self, "protected_cols_transformed_", positions);
                py::setattr(self, "num_of_additional_columns", py::int_(column_count(block)));
                return result;
              })
      .finish();
}

}  // namespace fexcore
