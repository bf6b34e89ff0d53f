/*
 * Makes Python functions and classes out of C++ callables. A NativeFunction pairs a signature with
 * a body; a Python call enters through the type's call slot, bind() matches the arguments to the
 * signature, and the body receives them as Args. ClassBuilder gathers such functions in a
 * namespace dict, and finish() hands that to the metaclass, then tells the recorded functions
 * which class owns them. The function type is registered on first use, before any NativeFunction
 * is converted to a Python object.
 */
#include "native/pyclass.hpp"

#include "native/pyutil.hpp"

namespace tabrix {
namespace {

// One callable and its description. Exactly one of the two bodies is meant to be set; call()
// decides by testing function_body, so a method must leave that one empty.
struct NativeFunction {
  std::string qualname;
  Signature signature;         // as Python sees it, `self` included for methods
  Signature method_signature;  // methods: the signature without `self`
  FunctionBody function_body;  // set for plain functions and static methods
  MethodBody method_body;      // set for methods; receives the first argument as `self`
  // Stays None until ClassBuilder::finish() fills in the class; module functions and static
  // methods keep None.
  py::object owner = py::none();
};

[[noreturn]] void raise_type_error(const std::string& message) {
  throw py::type_error(message);
}

// Python's own binding rules: positionals fill the plain parameters in order,
// keywords match by name, plain parameters after *args are keyword-only.
std::vector<py::object> bind(const NativeFunction& fn, PyObject* args, PyObject* kwargs) {
  const Signature& sig = fn.signature;
  // One value per signature entry, at the same index. A null object means "not filled yet", which
  // differs from a passed None; the duplicate and missing checks below depend on that.
  std::vector<py::object> values(sig.size());
  // Counts the plain parameters that a positional argument may fill. For (self, a, *, b) it is 2,
  // since b comes after the marker.
  std::size_t positional_slots = 0;
  std::ptrdiff_t var_positional = -1, var_keyword = -1;
  bool keyword_only = false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    if (sig[i].kind == Param::Kind::var_positional) var_positional = static_cast<std::ptrdiff_t>(i);
    else if (sig[i].kind == Param::Kind::var_keyword) var_keyword = static_cast<std::ptrdiff_t>(i);
    else if (sig[i].kind == Param::Kind::keyword_marker) keyword_only = true;
    else if (var_positional < 0 && !keyword_only) ++positional_slots;
  }

  const std::size_t given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  // Extra positionals are an error only when no *args can take them. For methods the counts
  // include `self`, as in Python's own message.
  if (given > positional_slots && var_positional < 0) {
    raise_type_error(fn.qualname + "() takes " + std::to_string(positional_slots) +
                     " positional argument" + (positional_slots == 1 ? "" : "s") + " but " +
                     std::to_string(given) + (given == 1 ? " was" : " were") + " given");
  }
  std::size_t next = 0;
  // Stops at the first entry that is not plain, or when the arguments run out; `next` is then the
  // number consumed.
  for (std::size_t i = 0; i < sig.size() && next < given; ++i) {
    if (sig[i].kind != Param::Kind::plain) break;
    values[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, next++));
  }
  if (var_positional >= 0) {
    // What is left over goes to *args: with (a, *rest) and the arguments 1, 2, 3, next is 1 and
    // rest becomes (2, 3). With nothing left it is an empty tuple, so the body finds a tuple
    // either way.
    PyObject* rest = PyTuple_GetSlice(args, static_cast<Py_ssize_t>(next), static_cast<Py_ssize_t>(given));
    if (!rest) throw py::error_already_set();
    values[var_positional] = py::reinterpret_steal<py::object>(rest);
  }

  py::dict extra;
  Py_ssize_t at = 0;
  PyObject *key_object, *value;
  // kwargs is null when the call has no keywords. PyDict_Next lends its references, so values that
  // are kept take their own.
  while (kwargs && PyDict_Next(kwargs, &at, &key_object, &value)) {
    // The keyword stays a str: the caller may pass any text, and only
    // parameter names (ASCII identifiers) match.
    bool matched = false;
    for (std::size_t i = 0; i < sig.size(); ++i) {
      // Only plain parameters match by name; a keyword spelled like the *args or **kwargs
      // parameter is treated as an unknown one.
      if (sig[i].kind != Param::Kind::plain || !text_equals(key_object, sig[i].name.c_str())) continue;
      // Already filled, by a positional argument: f(1, a=2) for a parameter a.
      if (values[i]) raise_type_error(fn.qualname + "() got multiple values for argument '" + sig[i].name + "'");
      values[i] = py::reinterpret_borrow<py::object>(value);
      matched = true;
      break;
    }
    if (matched) continue;
    if (var_keyword < 0) {
      // Formatted by Python because the key may hold text that does not convert to a C++ string.
      raise(PyExc_TypeError, py::str("{}() got an unexpected keyword argument '{}'")
                                 .format(fn.qualname, py::handle(key_object)));
    }
    extra[key_object] = py::handle(value);
  }
  // The body gets a new dict for each call, empty if there were no extras, so it can change it
  // without touching the caller's.
  if (var_keyword >= 0) values[var_keyword] = std::move(extra);

  std::vector<std::string> missing, missing_keyword_only;
  bool after_marker = false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    if (sig[i].kind == Param::Kind::keyword_marker) {
      after_marker = true;
      // The marker takes no argument, but its slot is filled to keep the values aligned with the
      // signature.
      values[i] = py::none();
      continue;
    }
    if (values[i]) continue;
    // The stored default object itself is handed out, so calls share it, as with Python defaults.
    // A default of None is a non-null object and still makes the parameter optional.
    if (sig[i].default_value) values[i] = sig[i].default_value;
    else (after_marker ? missing_keyword_only : missing).push_back("'" + sig[i].name + "'");
  }
  // Joins the names the way Python does: 'a' alone, 'a' and 'b' for two, 'a', 'b', and 'c' for
  // three.
  auto report = [&fn](const std::vector<std::string>& names_missing, const char* what) {
    std::string names;
    for (std::size_t i = 0; i < names_missing.size(); ++i) {
      if (i) names += (i + 1 == names_missing.size()) ? (names_missing.size() > 2 ? ", and " : " and ") : ", ";
      names += names_missing[i];
    }
    raise_type_error(fn.qualname + "() missing " + std::to_string(names_missing.size()) + " required " + what +
                     (names_missing.size() == 1 ? "" : "s") + ": " + names);
  };
  // Ordinary parameters are reported first; missing keyword-only ones are named only if none of
  // these is missing.
  if (!missing.empty()) report(missing, "argument");
  if (!missing_keyword_only.empty()) report(missing_keyword_only, "keyword-only argument");
  return values;
}

// Binds the arguments, then runs whichever body is set. Errors leave as C++ exceptions, which
// call_slot turns into Python ones.
py::object call(NativeFunction& fn, PyObject* args, PyObject* kwargs) {
  std::vector<py::object> values = bind(fn, args, kwargs);
  if (fn.function_body) {
    Args bound(fn.signature, std::move(values), fn.owner);
    return fn.function_body(bound);
  }
  // `self` was bound like any other parameter, so leaving it out has already raised. Removing it
  // shifts the rest to line up with method_signature.
  py::object self = std::move(values.front());
  values.erase(values.begin());
  Args bound(fn.method_signature, std::move(values), fn.owner);
  return fn.method_body(self, bound);
}

// The type's call and descriptor slots, set directly: calls are the hot path
// (np.vectorize and per-row loops call module functions once per element), and
// going through a pybind11-bound __call__ costs a method lookup and an overload
// dispatch per call.
NativeFunction& native_of(PyObject* self) {
  // Reads the C++ object straight from the pybind11 instance with no type check, so `self` must be
  // an instance of the registered type.
  return *reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder().value_ptr<NativeFunction>();
}

// No C++ exception may cross into the interpreter, so each is turned into the current Python error
// and null is returned. On success the caller receives a new reference.
PyObject* call_slot(PyObject* self, PyObject* args, PyObject* kwargs) {
  try {
    return call(native_of(self), args, kwargs).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (...) {
    py::detail::try_translate_exceptions();
  }
  return nullptr;
}

// Binds as a method like a Python function does.
PyObject* get_slot(PyObject* self, PyObject* instance, PyObject* /*owner*/) {
  // Access through the class has no instance and yields the function itself, as a new reference.
  if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
  // The bound method puts the instance in front of the positional arguments, which is how bind()
  // comes to fill `self`.
  return PyMethod_New(self, instance);
}

// inspect.Signature of the function, with its real default objects and the
// annotations held in its __annotations__.
py::object make_signature(py::object self) {
  // Worked out at each access of __signature__, so annotations set after creation are included.
  const NativeFunction& fn = self.cast<const NativeFunction&>();
  py::dict annotations = self.attr("__annotations__");
  py::module_ inspect = py::module_::import("inspect");
  py::object parameter = inspect.attr("Parameter");
  // inspect's own mark for "no default" and "no annotation", which keeps them apart from None.
  py::object empty = parameter.attr("empty");
  auto annotation_of = [&](const std::string& name) -> py::object {
    return annotations.contains(name) ? py::object(annotations[py::str(name)]) : empty;
  };
  py::list parameters;
  bool keyword_only = false;
  for (const Param& p : fn.signature) {
    py::object kind;
    switch (p.kind) {
      case Param::Kind::var_positional: kind = parameter.attr("VAR_POSITIONAL"); keyword_only = true; break;
      case Param::Kind::var_keyword: kind = parameter.attr("VAR_KEYWORD"); break;
      // The marker produces no Parameter of its own; it shows only in the KEYWORD_ONLY kind of
      // those that follow. The continue goes to the next signature entry.
      case Param::Kind::keyword_marker: keyword_only = true; continue;
      case Param::Kind::plain:
        kind = parameter.attr(keyword_only ? "KEYWORD_ONLY" : "POSITIONAL_OR_KEYWORD");
        break;
    }
    py::object default_value = p.default_value ? p.default_value : empty;
    parameters.append(parameter(p.name, kind, py::arg("default") = default_value,
                                py::arg("annotation") = annotation_of(p.name)));
  }
  // The return annotation is stored under the key "return", as in a Python function's annotations.
  return inspect.attr("Signature")(parameters, py::arg("return_annotation") = annotation_of("return"));
}

// The NativeFunction type of this extension module (module_local: each module
// links its own copy of the toolkit). pybind11's registry only borrows the
// type, so this module owns a reference for the life of the process from the
// moment the type exists; otherwise a garbage collection during the module's
// init could free it before the first function object holds it.
void ensure_registered(py::module_& m) {
  // The initializer runs once, so only the first module passed in serves as the scope while the
  // type is created.
  static PyObject* const type = [&] {
    // dynamic_attr gives instances a __dict__, which make_function needs to set __name__, __doc__
    // and the rest.
    py::class_<NativeFunction> cls(m, "_NativeFunction", py::module_local(), py::dynamic_attr());
    PyObject* owned = py::object(cls).release().ptr();
    // __call__ and __get__ stay visible as attributes, as on a Python function;
    // the slots set below bypass them.
    cls.def("__call__", [](py::handle self, py::args args, py::kwargs kwargs) {
         return call(native_of(self.ptr()), args.ptr(), kwargs.ptr());
       })
        .def("__get__",
             [](py::handle self, py::handle instance, py::handle owner) {
               // Stolen, because get_slot already returns a new reference.
               return py::reinterpret_steal<py::object>(get_slot(self.ptr(), instance.ptr(), owner.ptr()));
             },
             py::arg("instance"), py::arg("owner") = py::none())
        .def_property_readonly("__signature__", &make_signature)
        .def("__reduce__", [](const NativeFunction& fn) { return fn.qualname; })
        .def("__repr__", [](const NativeFunction& fn) { return "<function " + fn.qualname + ">"; });
    auto* type_object = reinterpret_cast<PyTypeObject*>(owned);
    // Assigned after the definitions above: setting __call__ or __get__ on a type makes CPython
    // refill the matching slots, which would undo these two lines.
    type_object->tp_call = call_slot;
    type_object->tp_descr_get = get_slot;
    // The class was defined on the module only to give it a scope; the name is removed so that it
    // does not show among the module's globals.
    py::delattr(m, "_NativeFunction");
    return owned;
  }();
  (void)type;
}

py::object make_function(py::module_& m, const std::string& name, NativeFunction fn,
                         const char* doc) {
  // Must precede the cast below, which needs the type to be registered.
  ensure_registered(m);
  // Copied out before fn is moved into the Python object.
  std::string qualname = fn.qualname;
  py::object obj = py::cast(std::move(fn));
  py::setattr(obj, "__name__", py::str(name));
  py::setattr(obj, "__qualname__", py::str(qualname));
  py::setattr(obj, "__module__", m.attr("__name__"));
  py::setattr(obj, "__doc__", doc ? py::object(py::str(doc)) : py::none());
  // make_signature reads this attribute, so it has to exist even when nothing is annotated.
  py::setattr(obj, "__annotations__", py::dict());
  // What a Python function reports: the defaults of its keyword-only
  // parameters, or None when it has none.
  py::dict kwdefaults;
  bool keyword_only = false;
  // Read from the stored object, since the local fn has been moved from.
  for (const Param& p : obj.cast<const NativeFunction&>().signature) {
    if (p.kind == Param::Kind::keyword_marker || p.kind == Param::Kind::var_positional) keyword_only = true;
    else if (keyword_only && p.kind == Param::Kind::plain && p.default_value) kwdefaults[py::str(p.name)] = p.default_value;
  }
  py::setattr(obj, "__kwdefaults__", kwdefaults.empty() ? py::object(py::none()) : py::object(kwdefaults));
  return obj;
}

// The body receives all bound values, with no `self` split off.
NativeFunction function_of(std::string qualname, Signature signature, FunctionBody body) {
  NativeFunction fn;
  fn.qualname = std::move(qualname);
  fn.signature = std::move(signature);
  fn.function_body = std::move(body);
  return fn;
}

// Keeps two signatures: for a method taking (X, y), the full one is (self, X, y), used for binding
// and introspection, and the short one is what the body's Args is indexed by.
NativeFunction method_of(std::string qualname, const char* self_name, Signature signature,
                         MethodBody body) {
  NativeFunction fn;
  fn.qualname = std::move(qualname);
  // Copied before `self` is inserted, which is what keeps it the shorter one.
  fn.method_signature = signature;
  signature.insert(signature.begin(), Param(self_name));
  fn.signature = std::move(signature);
  fn.method_body = std::move(body);
  return fn;
}

}  // namespace

Param::Param(const char* spec) : name(spec) {
  // The order of the tests matters: a lone "*" is the marker, and "**" is tested before "*"
  // because it begins with one too. "**fit_params" becomes a var_keyword named "fit_params"; text
  // without a star is kept as the name.
  if (name == "*") {
    kind = Kind::keyword_marker;
    name.clear();
  } else if (name.rfind("**", 0) == 0) {
    kind = Kind::var_keyword;
    name.erase(0, 2);
  } else if (name.rfind("*", 0) == 0) {
    kind = Kind::var_positional;
    name.erase(0, 1);
  }
}

// The name is taken literally here; stars have no meaning in this form.
Param::Param(const char* name_, py::object default_value_)
    : name(name_), default_value(std::move(default_value_)) {}

// Finds a value by its parameter name and returns a reference, so a body may replace it. An
// unknown name is a mistake in the body, not in the call; the std::logic_error reaches Python as a
// RuntimeError.
py::object& Args::operator[](std::string_view name) {
  for (std::size_t i = 0; i < signature_->size(); ++i)
    if ((*signature_)[i].name == name) return values_[i];
  throw std::logic_error("no parameter named " + std::string(name));
}

// Creates the function without binding it on the module; def() does that as well.
py::object function(py::module_& m, const char* name, const std::string& qualname,
                    Signature signature, FunctionBody body, const char* doc) {
  return make_function(m, name, function_of(qualname, std::move(signature), std::move(body)), doc);
}

py::object def(py::module_& m, const char* name, Signature signature, FunctionBody body,
               const char* doc) {
  py::object fn = function(m, name, name, std::move(signature), std::move(body), doc);
  m.attr(name) = fn;
  return fn;
}

// Replaces the whole annotations dict, so a second call drops what the first one set.
void set_annotations(py::handle fn, std::initializer_list<std::pair<const char*, const char*>> texts) {
  py::dict annotations;
  for (const auto& [name, text] : texts) annotations[name] = text;
  fn.attr("__annotations__") = annotations;
}

// Sets one attribute per plain parameter; *args, **kwargs and the marker are passed over.
void store_params(py::handle self, Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Param& p = args.signature()[i];
    if (p.kind == Param::Kind::plain) py::setattr(self, p.name.c_str(), args[i]);
  }
}

// The class is given explicitly because a native body has no __class__ cell for the zero-argument
// form of super().
py::object super_of(py::handle cls, py::handle self) {
  return py::module_::import("builtins").attr("super")(cls, self);
}

ClassBuilder::ClassBuilder(py::module_& m, const char* name, py::tuple bases, py::object metaclass)
    : module_(m), name_(name), bases_(std::move(bases)), metaclass_(std::move(metaclass)) {
  // A null metaclass stands for the ordinary `type`.
  if (!metaclass_) metaclass_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
}

py::object ClassBuilder::add_method(const char* name, const char* self_name, Signature signature,
                                    MethodBody body, const char* doc) {
  py::object fn = make_function(
      module_, name, method_of(name_ + "." + name, self_name, std::move(signature), std::move(body)), doc);
  // Remembered so that finish() can set the owner once the class exists.
  functions_.push_back(fn);
  return fn;
}

// Stores the plain parameters on the instance before the body runs, so the body can rely on those
// attributes. The body may be empty; its result is dropped, because Python requires __init__ to
// return None.
ClassBuilder& ClassBuilder::init(Signature signature, MethodBody body) {
  MethodBody full = [body = std::move(body)](py::handle self, Args& args) -> py::object {
    store_params(self, args);
    if (body) body(self, args);
    return py::none();
  };
  namespace_["__init__"] = add_method("__init__", "self", std::move(signature), std::move(full), nullptr);
  return *this;
}

// A later entry of the same name replaces this one in the namespace.
ClassBuilder& ClassBuilder::method(const char* name, Signature signature, MethodBody body,
                                   const char* doc) {
  namespace_[name] = add_method(name, "self", std::move(signature), std::move(body), doc);
  return *this;
}

ClassBuilder& ClassBuilder::abstract_method(const char* name, Signature signature, MethodBody body) {
  method(name, std::move(signature), std::move(body));
  // ABCMeta looks for this flag when the class is created; with a plain `type` as metaclass the
  // method does not block instantiation.
  py::setattr(namespace_[name], "__isabstractmethod__", py::bool_(true));
  return *this;
}

ClassBuilder& ClassBuilder::static_method(const char* name, Signature signature, FunctionBody body,
                                          const char* doc) {
  py::object fn = make_function(
      module_, name, function_of(name_ + "." + name, std::move(signature), std::move(body)), doc);
  // The staticmethod wrapper hands out the function as it is, so get_slot does not bind an
  // instance to it.
  namespace_[name] = py::module_::import("builtins").attr("staticmethod")(fn);
  return *this;
}

ClassBuilder& ClassBuilder::class_method(const char* name, Signature signature, MethodBody body,
                                         const char* doc) {
  // The body still receives its first argument through the `self` handle, but here that is the
  // class.
  py::object fn = add_method(name, "cls", std::move(signature), std::move(body), doc);
  namespace_[name] = py::module_::import("builtins").attr("classmethod")(fn);
  return *this;
}

ClassBuilder& ClassBuilder::property(const char* name, MethodBody getter) {
  // An empty signature leaves `self` as the getter's only parameter.
  py::object fn = add_method(name, "self", {}, std::move(getter), nullptr);
  namespace_[name] = py::module_::import("builtins").attr("property")(fn);
  return *this;
}

ClassBuilder& ClassBuilder::property(const char* name, MethodBody getter, MethodBody setter) {
  py::object get = add_method(name, "self", {}, std::move(getter), nullptr);
  py::object set = add_method(name, "self", {"value"}, std::move(setter), nullptr);
  // Both functions are recorded under the property's name, so their qualified names are the same.
  namespace_[name] = py::module_::import("builtins").attr("property")(get, set);
  return *this;
}

ClassBuilder& ClassBuilder::attr(const char* name, py::object value) {
  namespace_[name] = std::move(value);
  return *this;
}

ClassBuilder& ClassBuilder::doc(const char* text) {
  namespace_["__doc__"] = py::str(text);
  return *this;
}

// The entry must have been added before, because it is looked up in the namespace.
ClassBuilder& ClassBuilder::annotate(const char* name, py::dict annotations) {
  py::object entry = namespace_[name];
  // Annotations belong on the function inside a wrapper: staticmethod and classmethod expose it as
  // __func__, a property as fget. A property's setter is left alone.
  if (py::hasattr(entry, "__func__")) entry = entry.attr("__func__");
  else if (py::hasattr(entry, "fget")) entry = entry.attr("fget");
  py::setattr(entry, "__annotations__", std::move(annotations));
  return *this;
}

// Call it last: `type` copies the namespace into the class, so entries added afterwards do not
// reach it.
py::object ClassBuilder::finish() {
  // Set explicitly, since `type` would otherwise take the module name from the Python frame that
  // happens to be running.
  namespace_["__module__"] = module_.attr("__name__");
  namespace_["__qualname__"] = py::str(name_);
  py::object cls = metaclass_(py::str(name_), bases_, namespace_);
  // Possible only now that the class exists; code the metaclass runs while creating it still sees
  // None as the owner.
  for (py::object& fn : functions_) fn.cast<NativeFunction&>().owner = cls;
  module_.attr(name_.c_str()) = cls;
  return cls;
}

}  // namespace tabrix
