// Python functions and classes declared from C++.
//
// Every callable a module exposes is a NativeFunction: a parameter table, a
// C++ body, and a __dict__ for the attributes Python tools read (__name__,
// __qualname__, __module__, __doc__, __isabstractmethod__, ...). It binds as a
// method like a Python function, reports an inspect.Signature with its real
// default objects, and pickles by qualified name, so classes built from it
// behave like ordinary Python classes for scikit-learn, pickle and copy.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

// Every module includes this header, so its init re-raises its own errors
// in builds without the precompiled header too.
#include "native/pyinit.hpp"

namespace tabrix {
namespace py = pybind11;

// One parameter: "x", {"y", default}, "*args" or "**kwargs". A bare "*"
// makes the plain parameters after it keyword-only, as in Python.
struct Param {
  enum class Kind { plain, var_positional, var_keyword, keyword_marker };
  Param(const char* spec);
  Param(const char* name, py::object default_value);
  std::string name;
  py::object default_value;  // null handle: required
  Kind kind = Kind::plain;
};
using Signature = std::vector<Param>;

// Arguments bound against a Signature, in its order; *args and **kwargs
// parameters receive a tuple and a dict.
class Args {
 public:
  Args(const Signature& signature, std::vector<py::object> values, py::handle owner)
      : signature_(&signature), values_(std::move(values)), owner_(owner) {}
  py::object& operator[](std::size_t index) { return values_[index]; }
  py::object& operator[](std::string_view name);
  std::size_t size() const { return values_.size(); }
  const Signature& signature() const { return *signature_; }
  // The class the called function was declared in (None for module functions);
  // what a body passes to super_of().
  py::handle owner() const { return owner_; }

 private:
  const Signature* signature_;
  std::vector<py::object> values_;
  py::handle owner_;
};

using FunctionBody = std::function<py::object(Args&)>;
// Methods receive the bound object (the instance, or the class for a class
// method) first; `args` then holds the remaining parameters.
using MethodBody = std::function<py::object(py::handle self, Args& args)>;

// A function object declared in module `m` but bound nowhere (an inner
// function, for instance); `qualname` is what it reports and pickles by.
py::object function(py::module_& m, const char* name, const std::string& qualname,
                    Signature signature, FunctionBody body, const char* doc = nullptr);

// A module-level function: m.<name>.
py::object def(py::module_& m, const char* name, Signature signature, FunctionBody body,
               const char* doc = nullptr);

// Sets a function's __annotations__ to annotation texts, for the functions
// whose annotations are stored as strings: {{"x", "int"}, {"return", "list"}}.
void set_annotations(py::handle fn, std::initializer_list<std::pair<const char*, const char*>> texts);

// Binds the instance attributes named like the parameters from `args`
// (the way scikit-learn expects a constructor to store its parameters).
void store_params(py::handle self, Args& args);

// Declares a class whose attributes are NativeFunctions, then creates it with
// `metaclass(name, bases, namespace)` and binds it on the module.
class ClassBuilder {
 public:
  ClassBuilder(py::module_& m, const char* name, py::tuple bases = py::tuple(),
               py::object metaclass = py::object());

  // __init__(self, <signature>): stores each parameter as an attribute of the
  // same name, then runs `body` (if any).
  ClassBuilder& init(Signature signature, MethodBody body = nullptr);
  ClassBuilder& method(const char* name, Signature signature, MethodBody body,
                       const char* doc = nullptr);
  // Marked with __isabstractmethod__, so ABCMeta refuses to instantiate the
  // class until a subclass overrides it.
  ClassBuilder& abstract_method(const char* name, Signature signature, MethodBody body);
  ClassBuilder& static_method(const char* name, Signature signature, FunctionBody body,
                              const char* doc = nullptr);
  ClassBuilder& class_method(const char* name, Signature signature, MethodBody body,
                             const char* doc = nullptr);
  ClassBuilder& property(const char* name, MethodBody getter);
  // A property with a setter; `setter` receives the assigned value as its
  // parameter "value".
  ClassBuilder& property(const char* name, MethodBody getter, MethodBody setter);
  ClassBuilder& attr(const char* name, py::object value);
  ClassBuilder& doc(const char* text);
  // Sets the __annotations__ of the function declared as `name` (the function
  // itself, under a staticmethod, classmethod or property wrapper), so that
  // inspect.signature and typing.get_type_hints report them.
  ClassBuilder& annotate(const char* name, py::dict annotations);

  // Creates the class, binds it as a module attribute and returns it.
  py::object finish();

 private:
  py::object add_method(const char* name, const char* self_name, Signature signature,
                        MethodBody body, const char* doc);

  py::module_ module_;
  std::string name_;
  py::tuple bases_;
  py::object metaclass_;
  py::dict namespace_;
  std::vector<py::object> functions_;
};

// builtins.super(cls, self).
py::object super_of(py::handle cls, py::handle self);

}  // namespace tabrix
