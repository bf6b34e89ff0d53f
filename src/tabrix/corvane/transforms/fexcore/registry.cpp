// TransformBase: builds a configured, unfitted transform from its name.
#include <initializer_list>

#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"
#include "native/pystmt.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// Maps a transform name to a configured but unfitted object. Static tables describe the regular
// families, and the builder searches them in turn, handles the irregular names with explicit
// branches and returns None when nothing matches. The chosen row determines the wrapper class, the
// function or estimator, the accepted data types and the column constraints. Classes from the
// addons module are imported on each request and handed to the builder as a dict. Wrapper classes
// are looked up on the module at call time, so they must be registered before the first request.
struct UnaryRow {
  const char* name;
  const char* source;  // module attribute holding the function: "np" or "fexbits"
  const char* function;
  const char* types;
  // An initializer_list does not own its elements. That works here because the rows sit in static
  // tables whose arrays live as long as the program; a row copied from a temporary would dangle.
  std::initializer_list<const char*> constraints;
};

// The constraints guard the function's domain: sqrt accepts zero, so it asks for non-negative
// columns, while log needs strictly positive ones. To add a function, add a row whose source is an
// attribute of the module.
const UnaryRow kUnaryRows[] = {
    {"sqrt", "np", "sqrt", "numeric", {"is_non_negative", "is_not_categorical"}},
    {"log", "np", "log", "numeric", {"is_positive", "is_not_categorical"}},
    {"exp", "np", "exp", "numeric", {"is_not_categorical"}},
    {"round", "np", "rint", "numeric", {"is_not_categorical"}},
    {"square", "np", "square", "numeric", {"is_not_categorical"}},
    {"cube", "fexbits", "cube", "numeric", {"is_not_categorical"}},
    {"cbrt", "np", "cbrt", "numeric", {"is_not_categorical"}},
    {"tanh", "np", "tanh", "float", {"is_not_categorical"}},
    {"sin", "np", "sin", "float", {"is_not_categorical"}},
    {"cos", "np", "cos", "float", {"is_not_categorical"}},
    {"tan", "np", "tan", "float", {"is_not_categorical"}},
    {"abs", "np", "absolute", "numeric", {"is_not_categorical"}},
    {"sigmoid", "fexbits", "sigmoid", "numeric", {"is_not_categorical"}},
};

// Describes a one-column estimator that learns from the data, where the unary rows above describe
// plain functions.
struct FittedRow {
  const char* name;
  const char* estimator;  // module attribute (fexcore) or fexaddons class
  // Decides where the estimator name is looked up: in the dict of addon classes when true, on the
  // module when false.
  bool from_addons;
  const char* types;
  std::initializer_list<const char*> constraints;
};

const FittedRow kUnoFitRows[] = {
    {"freq", "Frequency", true, "int", {"is_lt80pc_unique_int"}},
    {"onehot", "OneHotEncoder", false, "int", {"is_categorical", "is_positive"}},
    {"stdscaler", "StandardScaler", false, "numeric", {"is_not_categorical"}},
    {"minmaxscaler", "MinMaxScaler", false, "numeric", {"is_not_categorical"}},
};

struct BinaryRow {
  const char* name;
  const char* function;
};

// The functions are numpy ufuncs. fmin and fmax ignore a NaN when the other operand is a number,
// unlike minimum and maximum, which would pass it on.
const BinaryRow kDuoMapRows[] = {
    {"product", "multiply"}, {"sum", "add"}, {"diff", "subtract"},
    {"min", "fmin"},         {"max", "fmax"}, {"divide", "true_divide"},
};

// Describes the first argument alone; the second is fixed in the builder to numeric and not
// categorical.
struct PairRow {
  const char* name;
  const char* cls;
  const char* first_types;
  const char* first_constraint;
};

const PairRow kGroupRows[] = {
    {"groupbymean", "GroupByMean", "int", "is_lt80pc_unique_int"},
    {"groupbystd", "GroupByStd", "int", "is_lt80pc_unique_int"},
    {"groupbymin", "GroupByMin", "int", "is_lt80pc_unique_int"},
    {"groupbymax", "GroupByMax", "int", "is_lt80pc_unique_int"},
    {"groupbymedian", "GroupByMedian", "int", "is_lt80pc_unique_int"},
    {"nxor", "NXOR", "numeric", "is_not_categorical"},
};

// Each addon class that the tables or the builder refer to must be listed here, because the
// builder looks it up in the dict made from this list. A row that names an unlisted class fails
// with a KeyError.
const char* const kAddonClasses[] = {"NXOR",         "ClusterDBSCAN", "Frequency",
                                     "GroupByMax",   "GroupByMean",   "GroupByMedian",
                                     "GroupByMin",   "GroupByStd",    "IsolationForestAnomaly"};

py::list wrap(py::object inner) {
  py::list out;
  out.append(std::move(inner));
  return out;
}

// Type arguments are lists even for a single type, so "numeric" becomes ["numeric"].
py::list one(const char* value) { return wrap(py::str(value)); }

// Turns constraint names into the functions themselves. A misspelt name raises AttributeError when
// the transform is requested, not when the module loads.
py::list constraints_of(std::initializer_list<const char*> names) {
  py::object colprobe = module().attr("colprobe");
  py::list out;
  for (const char* n : names) out.append(colprobe.attr(n));
  return out;
}

// Bound on every call and never into the module: a broken fexaddons shows up
// at the registry, not at import.
py::dict addon_classes() {
  const char* const path = "tabrix.corvane.transforms.fexaddons";
  py::dict extra;
  // The whole set is imported for any text name, so even "sqrt" fails if one of these classes
  // cannot be imported.
  for (const char* cls : kAddonClasses) extra[cls] = tabrix::import_from(path, cls);
  return extra;
}

py::object build(py::object name, py::dict extra, py::object tgraph,
                 py::object apply_all) {
  // Makes a new dict for each use, with the two options that all the wrapper classes receive.
  auto keywords = [&] {
    py::dict kw;
    kw["tgraph"] = tgraph;
    kw["apply_all"] = apply_all;
    return kw;
  };
  // The tables and branches are tried in order and the first match returns, so a name repeated
  // further down would never be reached.
  for (const UnaryRow& row : kUnaryRows) {
    if (!tabrix::text_equals(name, row.name)) continue;
    py::object fun = module().attr(row.source).attr(row.function);
    return module().attr("UnoMap")(fun, name, one(row.types), constraints_of(row.constraints), **keywords());
  }
  for (const FittedRow& row : kUnoFitRows) {
    if (!tabrix::text_equals(name, row.name)) continue;
    py::object cls = row.from_addons ? py::object(extra[row.estimator]) : module().attr(row.estimator);
    return module().attr("UnoFit")(cls, name, one(row.types), constraints_of(row.constraints), **keywords());
  }
  for (const BinaryRow& row : kDuoMapRows) {
    if (!tabrix::text_equals(name, row.name)) continue;
    // Both arguments get the same types and constraints, each as separate list objects.
    return module().attr("DuoMap")(module().attr("np").attr(row.function), name, one("numeric"),
                              constraints_of({"is_not_categorical"}), one("numeric"),
                              constraints_of({"is_not_categorical"}), **keywords());
  }
  // A default py::object holds a null pointer, not None, so the check after the branches tells
  // whether one of them matched.
  py::object whole;
  // The branches yield either a configured instance, as here, or a class, as for the addons; both
  // are given to WholeMap as they are.
  if (tabrix::text_equals(name, "pca")) whole = module().attr("PCA")();
  else if (tabrix::text_equals(name, "ica")) whole = module().attr("FastICA")();
  else if (tabrix::text_equals(name, "nystroem")) whole = module().attr("Nystroem")(py::arg("n_components") = 10);
  else if (tabrix::text_equals(name, "featureagglomeration")) whole = module().attr("FeatureAgglomeration")();
  else if (tabrix::text_equals(name, "clusterdbscan")) whole = extra["ClusterDBSCAN"];
  else if (tabrix::text_equals(name, "isoforestanomaly")) whole = extra["IsolationForestAnomaly"];
  if (whole) return module().attr("WholeMap")(whole, name, **keywords());

  for (const PairRow& row : kGroupRows) {
    if (!tabrix::text_equals(name, row.name)) continue;
    py::list types;
    // The outer lists have one entry per argument position: for "groupbymean" the types are
    // [["int"], ["numeric"]], so the grouping column comes first and the aggregated one second.
    types.append(one(row.first_types));
    types.append(one("numeric"));
    py::list fcs;
    fcs.append(constraints_of({row.first_constraint}));
    fcs.append(constraints_of({"is_not_categorical"}));
    // The count 2 must match the two entries in types and fcs, or the FreeMap constructor raises
    // ValueError.
    return module().attr("FreeMap")(extra[row.cls], name, 2, types, fcs, **keywords());
  }
  if (tabrix::text_equals(name, "binning")) {
    // Ordinal encoding yields one output column of bin numbers instead of one column per bin. With
    // 10 uniform bins, a column from 0 to 100 is cut every 10, so the value 37 gets code 3.
    py::object bins = module().attr("KBinsDiscretizer")(py::arg("n_bins") = 10, py::arg("encode") = "ordinal",
                                                   py::arg("strategy") = "uniform");
    // The extra wrap adds the per-argument level: one argument whose type list is ["numeric"]
    // gives [["numeric"]].
    return module().attr("FreeMap")(bins, name, 1, wrap(one("numeric")),
                               wrap(constraints_of({"is_not_categorical"})), **keywords());
  }
  // An unknown name is not an error here, so callers have to test for None.
  return py::none();
}

}  // namespace

void add_transformbase(py::module_& m) {
  tabrix::ClassBuilder cls(m, "TransformBase");
  // The name lists and GetTransformObj go on the same builder, so finish may run just once, after
  // both have been added.
  add_transform_name_lists(cls);
  cls.static_method("GetTransformObj", {"trName", {"tgraph", py::none()}, {"apply_all", py::bool_(true)}},
                    [](Args& args) -> py::object {
                      // Runs before the name is looked at, so an import failure surfaces even for
                      // a name that would have returned None.
                      py::dict extra = addon_classes();
                      py::object trname = args["trName"];
                      // Only text can name a transform; anything else is unknown.
                      if (!PyUnicode_Check(trname.ptr())) return py::none();
                      return build(trname, extra, args["tgraph"], args["apply_all"]);
                    });
  cls.finish();
}

}  // namespace fexcore
