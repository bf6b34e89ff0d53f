// tabrix.corvane.transforms.estbridge: CorvaneTransformer, the base of every
// feature-engineering transform.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// The text between the first and second single quote of `text`
// ("<class 'a.B'>" -> "a.B", "<ufunc 'log'>" -> "log").
py::object quoted_part(py::handle obj) {
  // At most two splits give three parts, "<class ", "a.B" and ">", so index 1 is the quoted name.
  // Text without a quote yields a single part and takes the fallback.
  py::list parts = tabrix::text_of(obj).attr("split")("'", 2);
  return parts.size() > 1 ? py::object(parts[1]) : py::object(py::str(""));
}

// The draw that every cap shares: `size` distinct positions out of range(n),
// from the instance's own generator, ascending.
py::object draw_sorted_positions(py::handle self, const py::object& n, py::handle size) {
  py::object range = tabrix::imported("builtins").attr("range")(n);
  // Without replacement, numpy raises if `size` is larger than n, so callers first check that the
  // count exceeds the cap. Each draw advances the instance's `rng`, so results depend on the draws
  // made before it.
  py::object positions = self.attr("rng").attr("choice")(range, size, py::arg("replace") = false);
  // Ascending positions keep the chosen candidates in their original relative order.
  positions.attr("sort")();
  return positions;
}

// Only a plain int caps: numpy integers, bools, floats and None never do.
bool is_plain_int(py::handle cap) {
  // Compares the class name, not isinstance: bool is a subclass of int, but its name is "bool", so
  // True does not act as a cap of 1.
  return tabrix::text_equals(tabrix::text_of(cap.attr("__class__").attr("__name__")), "int");
}

// A count equal to the cap does not exceed it: 5 against 5 is false, 5 against 3 is true.
bool exceeds(const py::object& count, const py::object& cap) { return !(count <= cap); }

py::object concatenate_columns(py::handle np, const py::object& new_cols) {
  // Joining along axis 1 needs two-dimensional blocks with equal row counts.
  return np.attr("concatenate")(py::tuple(new_cols), py::arg("axis") = 1);
}

// Keeps the row count of X with no columns, so an X of shape (100, 7) gives (100, 0), which can
// still be joined to other blocks along axis 1.
py::object empty_block(py::handle np, py::handle X) {
  py::tuple shape = py::make_tuple(X.attr("shape")[py::int_(0)], 0);
  return np.attr("empty")(shape, py::arg("dtype") = "float32");
}

}  // namespace

PYBIND11_MODULE(estbridge, m) {
  // The method bodies capture this handle by value because they run long after init has returned.
  // They read `np`, `inspect`, `copy` and `SEED` from the module at call time, so rebinding one of
  // these attributes affects later calls.
  py::module_ mod = m;
  m.attr("copy") = tabrix::imported("copy");
  m.attr("inspect") = tabrix::imported("inspect");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("TransformerMixin") = py::module_::import("sklearn.base").attr("TransformerMixin");
  m.attr("SEED") = 33;

  // Subclasses get parameter reporting, a repr built from those parameters, seeded candidate
  // sampling and column joining. Sampling relies on the `rng` set in __init__, and get_params
  // relies on each constructor parameter being stored in the instance's __dict__.
  tabrix::ClassBuilder(mod, "CorvaneTransformer", py::make_tuple(m.attr("TransformerMixin")))
      .init({}, [mod](py::handle self, Args& args) {
        // The declaring class is passed, not type(self); for a subclass instance, the latter would
        // resolve back to this same __init__ and recurse.
        tabrix::super_of(args.owner(), self).attr("__init__")();
        // Each instance gets its own generator from the same seed, so new instances repeat the
        // same sequence of draws.
        py::setattr(self, "rng",
                    mod.attr("np").attr("random").attr("default_rng")(py::arg("seed") = mod.attr("SEED")));
        return py::none();
      })
      .method("get_params", {{"deep", py::bool_(true)}},
              [mod](py::handle self, Args&) {
                // Inspecting the bound __init__ leaves out `self` and picks up a subclass's own
                // parameters.
                py::object signature = mod.attr("inspect").attr("signature")(self.attr("__init__"));
                py::dict attributes = self.attr("__dict__");
                py::dict params;
                for (py::handle name : signature.attr("parameters")) {
                  // Only the instance's __dict__ counts: a parameter kept under another name, or
                  // served by a property or class attribute, raises KeyError with its name.
                  if (!attributes.contains(name)) tabrix::raise(PyExc_KeyError, name);
                  params[name] = attributes[name];
                }
                return py::object(params);
              })
      .method("set_params", {"**params"},
              [](py::handle, Args&) -> py::object {
                tabrix::raise(PyExc_NotImplementedError, "set_params not implemented yet");
              })
      .method("__repr__", {},
              [](py::handle self, Args& args) { return args.owner().attr("_get_repr")(self); })
      .class_method("_get_repr", {"instance"},
                    [mod](py::handle cls, Args& args) {
                      py::object instance = args["instance"];
                      py::object np = mod.attr("np");
                      py::dict params = instance.attr("get_params")();
                      py::list parts;
                      for (auto [key, value] : params) {
                        py::str k = tabrix::text_of(key);
                        // A ufunc's own text is "<ufunc 'log'>", so a parameter f holding numpy's
                        // log is written as "f = numpy.log".
                        if (py::type::handle_of(value).is(np.attr("ufunc"))) {
                          parts.append(py::str("{} = numpy.{}").format(k, quoted_part(value)));
                        } else if (py::hasattr(value, "get_params") &&
                                   !py::isinstance<py::type>(value)) {
                          // Nested estimators recurse through the same formatter. Classes are kept
                          // out because their get_params has no instance to run on; they fall
                          // through to the plain text branch.
                          parts.append(py::str("{}={}").format(k, tabrix::text_of(cls.attr("_get_repr")(value))));
                        } else if (PyUnicode_CheckExact(value.ptr())) {
                          parts.append(py::str("{} = '{}'").format(k, value));
                        } else {
                          parts.append(py::str("{} = {}").format(k, tabrix::text_of(value)));
                        }
                      }
                      // The name comes from the class's text and includes its module: class a.B
                      // with n=3 and s="x" gives "a.B(n = 3, s = 'x')".
                      return py::object(py::str("{}({})").format(quoted_part(instance.attr("__class__")),
                                                                 py::str(", ").attr("join")(parts)));
                    })
      .method("reduce_count_of_candidates", {"candidates", "max_feature_generate_one_node"},
              [](py::handle self, Args& args) -> py::object {
                py::object candidates = args["candidates"];
                py::object cap = args["max_feature_generate_one_node"];
                py::int_ count(py::len(candidates));
                // The type test must run first, since comparing a count with None would raise
                // TypeError. When no cap applies, the caller gets its own `candidates` object
                // back, not a copy.
                if (!is_plain_int(cap) || !exceeds(count, cap)) return candidates;
                py::list chosen;
                for (py::handle position : draw_sorted_positions(self, count, cap))
                  chosen.append(candidates[position]);
                return chosen;
              })
      .method("reduce_count_of_candidates_from_search_space_descriptor",
              {"tree_desc", "max_feature_generate_one_node"},
              [](py::handle self, Args& args) -> py::object {
                py::object tree_desc = args["tree_desc"];
                py::object cap = args["max_feature_generate_one_node"];
                // None means that no reduction applies, which callers must tell apart from a list;
                // a cap of 0 on a non-empty space gives an empty list.
                if (!is_plain_int(cap) || !exceeds(tree_desc.attr("get_size")(), cap)) return py::none();
                py::list chosen;
                for (py::handle position : draw_sorted_positions(self, tree_desc.attr("get_size")(), cap))
                  chosen.append(tree_desc.attr("get_candidate")(position));
                return chosen;
              })
      .method("get_obj_clone_or_new_class_obj", {"class_or_obj"},
              [mod](py::handle, Args& args) {
                py::object class_or_obj = args["class_or_obj"];
                // A class is called without arguments, so its constructor must need none. An
                // instance is deep-copied along with its current state.
                if (tabrix::truthy(mod.attr("inspect").attr("isclass")(class_or_obj))) return class_or_obj();
                return mod.attr("copy").attr("deepcopy")(class_or_obj);
              })
      .class_method("safe_concat_columns", {"new_cols", "X"},
                    [mod](py::handle, Args& args) {
                      py::object np = mod.attr("np");
                      // np.concatenate rejects an empty sequence, so having no new columns needs
                      // its own result.
                      if (tabrix::truthy(args["new_cols"])) return concatenate_columns(np, args["new_cols"]);
                      return empty_block(np, args["X"]);
                    })
      .class_method("safe_computed_columns", {"new_cols", "X", "return_only_new"},
                    [mod](py::handle, Args& args) -> py::object {
                      py::object np = mod.attr("np");
                      py::object X = args["X"];
                      const bool only_new = tabrix::truthy(args["return_only_new"]);
                      // With nothing to add, the full result is X itself, not a copy, so writing
                      // to it changes the caller's array.
                      if (!tabrix::truthy(args["new_cols"])) return only_new ? empty_block(np, X) : X;
                      if (only_new) return concatenate_columns(np, args["new_cols"]);
                      // One concatenation of X and every new block: the same array as joining
                      // the new blocks first, without copying them twice.
                      py::list blocks;
                      // X goes first, so its columns keep their indices: an X of shape (100, 7)
                      // with blocks of 2 and 1 columns gives (100, 10), the new ones at 7 to 9.
                      blocks.append(X);
                      for (py::handle block : args["new_cols"]) blocks.append(block);
                      return concatenate_columns(np, blocks);
                    })
      .finish();
}
