// tabrix.utils.knobkinds: descriptors of tunable hyper-parameters (bounds,
// default, categories), their candidate lists and text forms, and the two
// collection functions the optimization mixin hands to an optimizer.
#include "native/checked.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

#include <array>

namespace py = pybind11;
using tabrix::Args;
using tabrix::checked;

namespace {

// The type objects belong to the interpreter. Borrowing takes a new reference, which the returned
// object later releases, so the count stays balanced.
py::object builtin_type(PyTypeObject* type) {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type));
}

bool equal(py::handle a, py::handle b) { return tabrix::truthy(tabrix::compare(a, Py_EQ, b)); }
// Asks for != itself and does not negate ==, so a value that defines its own inequality decides
// the answer.
bool differ(py::handle a, py::handle b) { return tabrix::truthy(tabrix::compare(a, Py_NE, b)); }

// Compares class identity, so an instance of a subclass does not match. A class derived from
// CategoricalParameter would take the scalar path in short_form and in
// get_param_ranges_from_objects.
bool is_exactly(py::handle obj, py::handle cls) {
  return py::object(obj.attr("__class__")).ptr() == cls.ptr();
}

// Text assembled from Python strings, so any value's str() joins unchanged.
class Text {
 public:
  Text& operator<<(const char* piece) { parts_.append(py::str(piece)); return *this; }
  Text& operator<<(py::handle value) { parts_.append(py::str(value)); return *this; }
  py::str str() const { return py::str("").attr("join")(parts_); }

 private:
  py::list parts_;
};

// "int(" / "float(" around a value whose exact type is int / float; nothing
// around anything else (bool, None, text).
std::pair<const char*, const char*> wrappers(py::handle value) {
  if (PyLong_CheckExact(value.ptr())) return {"int(", ")"};
  if (PyFloat_CheckExact(value.ptr())) return {"float(", ")"};
  return {"", ""};
}

// Builds the "(vmin, vmax, default)" text behind __repr__. An integer parameter with bounds 1 and
// 9 and default 3 gives "(int(1), int(9), int(3))". A default that fails the tests below shows as
// None, for example 2.5 beside integer bounds.
py::object short_form(py::module_& mod, py::handle self) {
  py::object vmin = self.attr("vmin"), vmax = self.attr("vmax"), given = self.attr("default");
  py::object shown = py::none();
  if (is_exactly(self, mod.attr("CategoricalParameter"))) {
    // A categorical default shows as its position in the list.
    if (PyUnicode_CheckExact(given.ptr())) shown = self.attr("list").attr("index")(given);
  } else {
    // An instance test, so a bool default shows beside integer bounds.
    const int matches = PyObject_IsInstance(given.ptr(), reinterpret_cast<PyObject*>(Py_TYPE(vmin.ptr())));
    // A result of -1 means the instance test itself raised. The Python error is already set and
    // must be passed on, not read as a match.
    if (matches < 0) throw py::error_already_set();
    if (matches) shown = given;
  }
  // The exact type of vmin picks the wrapper for both bounds, so vmax is wrapped the same way even
  // if its own type differs.
  auto [bound_open, bound_close] = wrappers(vmin);
  auto [default_open, default_close] = wrappers(shown);
  Text text;
  text << "(" << bound_open << vmin << bound_close << ", " << bound_open << vmax << bound_close << ", "
       << default_open << shown << default_close << ")";
  return text.str();
}

// The interpreter's hasattr: only an AttributeError means "absent"; any other
// error from a property propagates.
bool has(py::handle obj, const char* name) {
  return tabrix::truthy(tabrix::imported("builtins").attr("hasattr")(obj, name));
}

// Writes the descriptor as a call, with the class name and then the attributes as keyword
// arguments. The tests ask whether an attribute exists, not whether it is set, so a list of None
// still appears as "values=None,". The name is left out.
py::object invocation(py::handle self) {
  Text text;
  text << self.attr("__class__").attr("__name__") << "(";
  if (has(self, "list")) text << "values=" << self.attr("list") << ",";
  if (has(self, "vmin")) text << "vmin=" << self.attr("vmin") << ",";
  if (has(self, "vmax")) text << "vmax=" << self.attr("vmax") << ",";
  if (has(self, "default")) {
    py::object given = self.attr("default");
    // Text defaults are quoted so that they read as literals: "a" gives default='a', while 3 gives
    // default=3.
    const char* quote = PyUnicode_CheckExact(given.ptr()) ? "'" : "";
    text << "default=" << quote << given << quote << ",";
  }
  py::str joined = text.str();
  // The last separator (or the opening parenthesis) gives way to the closing one.
  py::object head = joined[py::slice(0, -1, 1)];
  return head.attr("__add__")(py::str(")"));
}

// vmin, vmax, default = triple, with the interpreter's own unpacking messages.
std::array<py::object, 3> unpack_three(py::handle triple) {
  // The size and item macros do not check their argument, so the caller must already know it is a
  // tuple; construct_from_range tests that first. The items are borrowed from the tuple, and each
  // returned object takes its own reference.
  const Py_ssize_t n = PyTuple_GET_SIZE(triple.ptr());
  if (n > 3) tabrix::raise(PyExc_ValueError, "too many values to unpack (expected 3)");
  if (n < 3)
    tabrix::raise(PyExc_ValueError,
                  ("not enough values to unpack (expected 3, got " + std::to_string(n) + ")").c_str());
  return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(triple.ptr(), 0)),
          py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(triple.ptr(), 1)),
          py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(triple.ptr(), 2))};
}

// Chooses the descriptor class from the shape of the arguments. Anything but an exact tuple,
// including None, a list or a named tuple, yields a NullParameter, even when categories are given.
py::object construct_from_range(py::module_& mod, Args& args) {
  py::object name = args["name"], triple = args["min_max_default"], categories = args["categories"];
  if (!PyTuple_CheckExact(triple.ptr())) return mod.attr("NullParameter")(py::arg("name") = name);
  auto [vmin, vmax, given] = unpack_three(triple);
  // Categories take precedence over the type of the bounds. Only the third item of the triple is
  // then used, as the default; the first two are dropped.
  if (!categories.is_none())
    return mod.attr("CategoricalParameter")(py::arg("name") = name, py::arg("values") = categories,
                                            py::arg("default") = given);
  // Only vmin decides, by exact type: (0.0, 1.0, 0.5) gives a FloatParameter, (False, True, False)
  // a BooleanParameter and (0, 10, 3) an IntegerParameter. A NumPy scalar or a text as vmin
  // matches none of these and raises TypeError.
  const char* kind = PyFloat_CheckExact(vmin.ptr()) ? "FloatParameter"
                     : PyBool_Check(vmin.ptr())     ? "BooleanParameter"
                     : PyLong_CheckExact(vmin.ptr()) ? "IntegerParameter"
                                                     : nullptr;
  if (!kind) {
    Text message;
    message << "No parameter_type for type " << py::type::handle_of(vmin);
    tabrix::raise(PyExc_TypeError, message.str());
  }
  // The class is looked up in the module at call time, which is why Parameter can be defined
  // before the subclasses it builds here.
  return mod.attr(kind)(py::arg("name") = name, py::arg("vmin") = vmin, py::arg("vmax") = vmax,
                        py::arg("default") = given);
}

// Scalar types: the base constructor first, then their own attributes.
void init_scalar(py::handle self, Args& args, PyTypeObject* type) {
  // The base constructor resets vmin, vmax, default and list to None, so it has to run before the
  // assignments below or it would wipe them. For scalars, list stays None.
  tabrix::super_of(args.owner(), self).attr("__init__")(args["name"]);
  py::setattr(self, "name", args["name"]);
  py::setattr(self, "type", builtin_type(type));
  py::setattr(self, "vmin", args["vmin"]);
  py::setattr(self, "vmax", args["vmax"]);
  py::setattr(self, "default", args["default"]);
}

// The base class holds the attributes shared by the descriptors and supplies neutral behaviour:
// keep_sorted and surround do nothing, encode and decode return their argument, and
// get_as_values_list is empty. Subclasses override what they need, and shared methods reach those
// overrides through self.
void define_parameter(py::module_& mod) {
  tabrix::ClassBuilder(mod, "Parameter")
      .method("__init__", {{"name", py::none()}},
              [](py::handle self, Args& args) {
                py::setattr(self, "type", py::none());
                py::setattr(self, "name", args["name"]);
                for (const char* attribute : {"vmin", "vmax", "default", "list"}) py::setattr(self, attribute, py::none());
                return py::none();
              })
      .method("get_range", {},
              [](py::handle self, Args&) -> py::object { return py::make_tuple(self.attr("vmin"), self.attr("vmax")); })
      .method("__repr__", {}, [mod](py::handle self, Args&) mutable { return short_form(mod, self); })
      .method("keep_sorted", {}, [](py::handle, Args&) { return py::none(); })
      .method("set_default", {"default"},
              [](py::handle self, Args& args) {
                py::setattr(self, "default", args["default"]);
                // Called through self, so a categorical descriptor moves the new default to the
                // end of its list, while the scalar types do nothing here.
                self.attr("keep_sorted")();
                return py::none();
              })
      .method("get_min_max_default_tuple", {},
              [](py::handle self, Args&) -> py::object {
                return py::make_tuple(self.attr("vmin"), self.attr("vmax"), self.attr("default"));
              })
      .method("get_as_values_list", {{"size", py::none()}}, [](py::handle, Args&) -> py::object { return py::list(); })
      .method("add", {"value"},
              [](py::handle self, Args& args) {
                py::object value = args["value"];
                py::object vmin = self.attr("vmin"), vmax = self.attr("vmax");
                // Widens the range just enough to hold the value. Adding 5, 2 and 9 to an empty
                // descriptor gives (5, 5), (2, 5) and then (2, 9); a later 4 changes nothing. If
                // only one bound is None, the comparison below involves None and raises TypeError
                // for a number.
                if (vmin.is_none() && vmax.is_none()) {
                  py::setattr(self, "vmin", value);
                  py::setattr(self, "vmax", value);
                } else if (tabrix::truthy(tabrix::compare(vmin, Py_GT, value))) {
                  py::setattr(self, "vmin", value);
                } else if (tabrix::truthy(tabrix::compare(vmax, Py_LT, value))) {
                  py::setattr(self, "vmax", value);
                }
                return py::none();
              })
      .method("surround", {"value"}, [](py::handle, Args&) { return py::none(); })
      .method("encode", {"value"}, [](py::handle, Args& args) { return args["value"]; })
      .method("decode", {"value"}, [](py::handle, Args& args) { return args["value"]; })
      .method("get_type", {}, [](py::handle self, Args&) -> py::object { return self.attr("type"); })
      .method("get_invocation", {}, [](py::handle self, Args&) { return invocation(self); })
      .class_method("construct_from_range",
                    {{"name", py::none()}, {"min_max_default", py::none()}, {"categories", py::none()}},
                    [mod](py::handle, Args& args) mutable { return construct_from_range(mod, args); })
      .finish();
}

void define_scalars(py::module_& mod) {
  py::tuple base = py::make_tuple(mod.attr("Parameter"));

  // Stands for a parameter without a range. construct_from_range returns it when it gets no tuple,
  // and both collection functions skip descriptors of exactly this class.
  tabrix::ClassBuilder(mod, "NullParameter", base)
      .method("_NullParameter__init", {{"name", py::none()}},
              [](py::handle self, Args& args) {
                tabrix::super_of(args.owner(), self).attr("__init__")(py::arg("name") = args["name"]);
                return py::none();
              })
      .finish();

  tabrix::ClassBuilder(mod, "BooleanParameter", base)
      .method("__init__",
              {{"name", py::none()}, {"vmin", py::bool_(false)}, {"vmax", py::bool_(true)}, {"default", py::none()}},
              [](py::handle self, Args& args) {
                init_scalar(self, args, &PyBool_Type);
                return py::none();
              })
      .method("get_as_values_list", {{"size", py::none()}},
              [](py::handle self, Args&) -> py::object {
                // Each later value goes in at the front, so a given default ends up last. With
                // bounds False and True, default True gives [False, True], default False gives
                // [True, False], and no default gives [False, True]. The size argument has no
                // effect.
                py::list values;
                py::object given = self.attr("default");
                if (!given.is_none()) values.insert(0, given);
                py::object vmax = self.attr("vmax"), vmin = self.attr("vmin");
                if (!tabrix::contains(values, vmax)) values.insert(0, vmax);
                if (!tabrix::contains(values, vmin)) values.insert(0, vmin);
                return values;
              })
      .method("encode", {"value"},
              [](py::handle self, Args& args) -> py::object {
                // Maps vmin to 0 and vmax to 1 by equality, so 0 encodes like False under the
                // default bounds. A value equal to neither gives None, not an error.
                if (equal(args["value"], self.attr("vmin"))) return py::int_(0);
                if (equal(args["value"], self.attr("vmax"))) return py::int_(1);
                return py::none();
              })
      .method("decode", {"value"},
              [](py::handle self, Args& args) -> py::object {
                // The inverse of encode: 0 gives vmin, 1 gives vmax, and another code gives None.
                if (equal(args["value"], py::int_(0))) return self.attr("vmin");
                if (equal(args["value"], py::int_(1))) return self.attr("vmax");
                return py::none();
              })
      .finish();

  tabrix::ClassBuilder(mod, "IntegerParameter", base)
      .method("__init__", {{"name", py::none()}, {"vmin", py::int_(0)}, {"vmax", py::int_(1)}, {"default", py::none()}},
              [](py::handle self, Args& args) {
                init_scalar(self, args, &PyLong_Type);
                return py::none();
              })
      .method("get_as_values_list", {{"size", py::none()}},
              [mod](py::handle self, Args& args) -> py::object {
                // For bounds 1 and 10 with size 5 the step is round(11 / 5) = 2, giving 1, 3, 5,
                // 7, 9 and then the appended 10: six values, not five. The size must be a nonzero
                // number, because the span is divided by it and the default None would raise.
                return mod.attr("uniform_integers")(self.attr("vmin"), self.attr("vmax"), args["size"]);
              })
      .finish();

  tabrix::ClassBuilder(mod, "FloatParameter", base)
      .method("__init__",
              {{"name", py::none()}, {"vmin", py::float_(0.0)}, {"vmax", py::float_(1.0)}, {"default", py::none()}},
              [](py::handle self, Args& args) {
                init_scalar(self, args, &PyFloat_Type);
                return py::none();
              })
      .method("get_as_values_list", {{"size", py::none()}},
              [mod](py::handle self, Args& args) -> py::object {
                py::object vmin = self.attr("vmin");
                // SciPy's uniform distribution covers loc to loc + scale, so it needs the width
                // and not the upper bound: 2.0 to 5.0 becomes loc 2.0 and scale 3.0. The result is
                // a set of random draws that need not include the default.
                py::object scale = checked(PyNumber_Subtract(self.attr("vmax").ptr(), vmin.ptr()));
                // Unseeded on purpose: the draws come from numpy's global generator.
                return mod.attr("uniform").attr("rvs")(py::arg("loc") = vmin, py::arg("scale") = scale,
                                                       py::arg("size") = args["size"]);
              })
      .finish();
}

// Keeps the categories in list and uses vmin and vmax as the first and last position in it. While
// list is not empty, vmin is 0 and vmax is its length minus one, and a default that is set sits
// last. Values outside the list are held apart in outliers.
void define_categorical(py::module_& mod) {
  tabrix::ClassBuilder(mod, "CategoricalParameter", py::make_tuple(mod.attr("Parameter")))
      .method("__init__", {{"name", py::none()}, {"values", py::none()}, {"default", py::none()}},
              [](py::handle self, Args& args) {
                tabrix::super_of(args.owner(), self).attr("__init__")(args["name"]);
                py::setattr(self, "name", args["name"]);
                // The type is int because the bounds and the codes from encode are positions,
                // whatever the categories themselves are.
                py::setattr(self, "type", builtin_type(&PyLong_Type));
                py::setattr(self, "vmin", py::none());
                py::setattr(self, "vmax", py::none());
                py::setattr(self, "list", py::list());
                py::setattr(self, "outliers", py::list());
                py::setattr(self, "default", args["default"]);
                // Must come last: each add reads list, vmin and vmax, and then keep_sorted reads
                // default. Values b, c, a with default b grow the list as [b], [c, b] and finally
                // [a, c, b].
                self.attr("extend")(args["values"]);
                return py::none();
              })
      .method("get_as_values_list", {{"size", py::none()}},
              [](py::handle self, Args&) -> py::object {
                // A new list: py::list(obj) would hand back a list argument itself.
                return checked(PySequence_List(py::object(self.attr("list")).ptr()));
              })
      .method("keep_sorted", {},
              [mod](py::handle self, Args&) -> py::object {
                py::object given = self.attr("default");
                // Without a default the list is left alone, so categories stay in the order they
                // were added.
                if (given.is_none()) return py::none();
                // An empty list stays empty; the default alone does not become a category.
                if (py::len(self.attr("list")) < 1) return py::none();
                // The default goes last, after the other categories in ascending order.
                py::list ordered;
                try {
                  for (py::handle entry : tabrix::imported("builtins").attr("sorted")(self.attr("list")))
                    if (differ(entry, given)) ordered.append(entry);
                } catch (py::error_already_set& error) {
                  if (!tabrix::is_ordinary(error)) throw;
                  mod.attr("logger").attr("warning")("handled exception ", py::arg("exc_info") = error.value());
                }
                // The loop dropped the entries equal to the default, so it now appears exactly
                // once. A default that was missing from the list becomes a category here.
                ordered.append(given);
                py::setattr(self, "list", ordered);
                // Recomputed from the new length, because adding a missing default makes the list
                // longer than the count kept by add.
                py::setattr(self, "vmax", py::int_(py::len(ordered) - 1));
                return py::none();
              })
      .method("add", {"value"},
              [](py::handle self, Args& args) -> py::object {
                py::object value = args["value"];
                if (equal(value, py::str(""))) return py::none();  // empty texts never become categories
                py::object categories = self.attr("list");
                if (tabrix::contains(categories, value)) return py::none();
                categories.attr("append")(value);
                py::object vmax = self.attr("vmax");
                // A vmin of None marks the first category, which sets both positions to 0; each
                // further one raises vmax by one, so three categories end at 2. This count matters
                // when there is no default, as keep_sorted then returns without setting vmax.
                if (self.attr("vmin").is_none()) {
                  py::setattr(self, "vmin", py::int_(0));
                  py::setattr(self, "vmax", py::int_(0));
                } else {
                  py::setattr(self, "vmax", checked(PyNumber_InPlaceAdd(vmax.ptr(), py::int_(1).ptr())));
                }
                self.attr("keep_sorted")();
                return py::none();
              })
      .method("extend", {{"value_or_iterable", py::none()}},
              [](py::handle self, Args& args) -> py::object {
                py::object given = args["value_or_iterable"];
                try {
                  // A text is itself iterable, so extend("abc") adds "a", "b" and "c"; pass
                  // ["abc"] to add it as one category. Elements added before a failure stay in the
                  // list.
                  for (py::handle element : given) self.attr("add")(element);
                } catch (...) {
                  // Not iterable, or an element refused: the argument is one category.
                  self.attr("add")(given);
                }
                self.attr("keep_sorted")();
                return py::none();
              })
      .method("__repr__", {},
              [](py::handle self, Args& args) -> py::object {
                Text text;
                // The base text shows positions, so the categories follow it. For a, c, b with
                // default b the result is "(int(0), int(2), int(2)) # ['a', 'c', 'b']".
                text << tabrix::super_of(args.owner(), self).attr("__repr__")() << " # " << self.attr("list");
                return text.str();
              })
      .method("get_min_max_default_tuple", {},
              [](py::handle self, Args&) -> py::object {
                // The default sits last, so its position is vmax.
                return py::make_tuple(self.attr("vmin"), self.attr("vmax"), self.attr("vmax"));
              })
      .method("surround", {"value"},
              [](py::handle self, Args& args) -> py::object {
                py::object value = args["value"];
                py::object outliers = self.attr("outliers");
                // Records an unknown value once, without touching list or vmax, so the range given
                // to the optimizer does not grow. A value must be recorded here before encode can
                // accept it.
                if (!tabrix::contains(self.attr("list"), value) && !tabrix::contains(outliers, value))
                  outliers.attr("append")(value);
                return py::none();
              })
      .method("encode", {"value"},
              [](py::handle self, Args& args) -> py::object {
                py::object value = args["value"];
                py::object categories = self.attr("list");
                // A known category encodes as its current position. Adding a category or changing
                // the default can reorder the list, so codes taken earlier may then mean something
                // else.
                if (tabrix::contains(categories, value)) return categories.attr("index")(value);
                // Outliers are numbered after the categories: with three categories and outliers x
                // and y, y becomes 3 + 1 = 4. A value in neither list makes index raise
                // ValueError.
                py::object behind = self.attr("outliers").attr("index")(value);
                return checked(PyNumber_Add(py::int_(py::len(categories)).ptr(), behind.ptr()));
              })
      .finish();
}

void define_collections(py::module_& mod) {
  py::object dist = tabrix::def(
      mod, "get_param_dist_from_objects", {"param_objects", {"size", py::int_(10)}},
      [mod](Args& args) mutable -> py::object {
        // Maps each name to the candidates its descriptor offers, passing size on to it. Integers
        // give a grid, floats random draws, and booleans and categories their own values whatever
        // the size.
        py::dict out;
        py::object null_type = mod.attr("NullParameter");
        for (py::handle item : args["param_objects"].attr("items")()) {
          py::object name = item[py::int_(0)], descriptor = item[py::int_(1)];
          if (is_exactly(descriptor, null_type)) continue;
          out[name] = descriptor.attr("get_as_values_list")(py::arg("size") = args["size"]);
        }
        return out;
      });
  py::dict notes;
  // Annotations are stored as text. Parameter and NumberOrCategory are module attributes, so
  // renaming either one means changing these texts too.
  notes["param_objects"] = "dict[str, Parameter]";
  notes["size"] = "int";
  notes["return"] = "dict[str, list[NumberOrCategory]]";
  py::setattr(dist, "__annotations__", notes);

  tabrix::def(mod, "get_param_ranges_from_objects", {{"param_objects", py::none()}},
              [mod](Args& args) mutable -> py::object {
                // Returns two dicts. An integer depth of (1, 9, 3) and a categorical kind of a, c,
                // b with default b give ranges {depth: (1, 9, 3), kind: [a, c, b]} and
                // categorical_indices {kind: (0, 2, 2)}. The argument must be a mapping, since the
                // default None has no items method.
                py::dict ranges, categorical_indices;
                py::object null_type = mod.attr("NullParameter");
                py::object categorical_type = mod.attr("CategoricalParameter");
                for (py::handle item : args["param_objects"].attr("items")()) {
                  py::object name = item[py::int_(0)], descriptor = item[py::int_(1)];
                  // Skipped descriptors leave no entry in either dict, so a name may be missing
                  // from the result.
                  if (is_exactly(descriptor, null_type)) continue;
                  if (is_exactly(descriptor, categorical_type)) {
                    // The descriptor's own list: the optimizer sees later additions.
                    ranges[name] = descriptor.attr("list");
                    categorical_indices[name] = descriptor.attr("get_min_max_default_tuple")();
                  } else {
                    ranges[name] = descriptor.attr("get_min_max_default_tuple")();
                  }
                }
                return py::make_tuple(ranges, categorical_indices);
              });
}

}  // namespace

PYBIND11_MODULE(knobkinds, m) {
  py::module_ mod = m;
  m.attr("logging") = tabrix::imported("logging");
  m.attr("Number") = tabrix::imported("numbers").attr("Number");
  m.attr("uniform") = py::module_::import("scipy.stats").attr("uniform");
  m.attr("uniform_integers") = py::module_::import("tabrix.utils.intspans").attr("uniform_integers");
  m.attr("Category") = builtin_type(&PyUnicode_Type);
  // Python's | operator on the two types builds the union that the annotation text of
  // get_param_dist_from_objects names.
  m.attr("NumberOrCategory") = checked(PyNumber_Or(m.attr("Number").ptr(), m.attr("Category").ptr()));
  tabrix::bind_logger(mod);

  // Parameter has to exist first, because the next two steps read it from the module as their base
  // class. The collection functions look classes up only when called.
  define_parameter(mod);
  define_scalars(mod);
  define_categorical(mod);
  define_collections(mod);
}
