// The name lists of TransformBase, with which the engine plans its search.
#include <initializer_list>

#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// Gives the names by which transforms are requested, as fixed lists for the full set, for
// one-column, two-column and commutative transforms, plus a filter for names supplied by a caller.
// The lists are static methods added to a class builder that the caller owns and finishes. Each
// call builds a new Python list, so a caller may change the result without affecting later calls.
py::object listed(std::initializer_list<const char*> names) {
  py::list out;
  for (const char* n : names) out.append(n);
  return out;
}

}  // namespace

void add_transform_name_lists(tabrix::ClassBuilder& cls) {
  cls.static_method("GetAllTransformNames", {},
                    [](Args&) {
                      return listed({"sqrt",       "log",          "round",        "square",       "cbrt",
                                     "sin",        "cos",          "tan",          "abs",          "sigmoid",
                                     "freq",       "product",      "max",          "diff",         "sum",
                                     "divide",     "stdscaler",    "minmaxscaler", "pca",          "groupbymean",
                                     "groupbystd", "groupbymin",   "groupbymax",   "groupbymedian", "nxor",
                                     "cube",       "nystroem",     "featureagglomeration", "binning",
                                     "clusterdbscan", "isoforestanomaly"});
                    })
      .static_method("GetAllUnaryTransformNames", {},
                     [](Args&) {
                       // The grouping is by number of input columns, not by implementing class:
                       // "freq" is built as an UnoFit, the others as UnoMap.
                       return listed({"sqrt", "log", "round", "square", "cbrt", "tanh", "sin", "cos", "tan", "abs",
                                      "sigmoid", "freq"});
                     })
      .static_method("GetAllBinaryTransformNames", {},
                     [](Args&) {
                       // The groupby names are built as two-argument FreeMap objects, the
                       // arithmetic ones as DuoMap. Column order matters for the groupby names,
                       // "diff" and "divide", which is why they are absent from the commutative
                       // list below.
                       return listed({"product", "min", "max", "diff", "sum", "divide", "groupbystd", "groupbymean",
                                      "groupbymin", "groupbymax", "groupbymedian"});
                     })
      .static_method("GetCommutativeTransformNames", {},
                     [](Args&) { return listed({"product", "min", "max", "sum"}); })
      .static_method("ValidatedTransformNames", {"list_names"}, [](Args& args) {
        // Distinct values, first appearance first.
        py::list distinct(tabrix::imported("builtins").attr("dict").attr("fromkeys")(args["list_names"]));
        // Fetched through the class at call time, so replacing GetAllTransformNames on it also
        // changes what is accepted here.
        py::object known = module().attr("TransformBase").attr("GetAllTransformNames")();
        // Unknown names are dropped without an error. The input ["log", "foo", "log", "sqrt"]
        // gives ["log", "sqrt"]. Values must be hashable, because they serve as dict keys above.
        py::list kept;
        for (py::handle value : distinct)
          if (known.contains(value)) kept.append(value);
        return py::object(kept);
      });
}

}  // namespace fexcore
