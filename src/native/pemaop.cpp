/*
 * Turns one PemaOperator declaration into the globals of a Python module. Importer runs first and
 * binds the imported names on the module; SchemaBuilder then resolves the "$" names of the JSON
 * text against those same globals, so schemas can be parsed early but built only after the
 * imports. The standard implementation class is assembled through ClassBuilder, and its methods
 * share one immutable ImplPlan that outlives the declaration. The operator itself is rebound under
 * its global name after each stage, and the last stage goes back to the implementation class with
 * the amended schema.
 */
#include "native/pemaop.hpp"

#include <memory>
#include <string>

#include "native/pyutil.hpp"

namespace tabrix {
namespace {

// Target line for the `tabrix`_ reference that docstring() puts in its first sentence.
constexpr const char* tabrix_link = ".. _`tabrix`: https://pypi.org/project/tabrix/";

// Returns at least one part: text without a dot comes back whole and empty text gives one empty
// part, so callers may use parts[0] unchecked.
std::vector<std::string> split_dotted(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // For "a.b" the first pass finds the dot at 1, stores "a" and moves start to 2; the next search
  // fails and the tail "b" is stored after the loop.
  for (std::size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(path.substr(start, dot - start));
  parts.push_back(path.substr(start));
  return parts;
}

// Without a dot rfind gives npos, and substr(0, npos) is the whole text.
std::string module_of(const std::string& dotted_class) { return dotted_class.substr(0, dotted_class.rfind('.')); }
// Without a dot npos + 1 wraps to 0, so the whole text is returned.
std::string leaf_of(const std::string& dotted) { return dotted.substr(dotted.rfind('.') + 1); }

// A module global, or an attribute path below one ("a.b.c"), looked up now.
py::object global_path(py::handle m, const std::string& path) {
  std::vector<std::string> parts = split_dotted(path);
  // The first part must already be bound on the module; a name that is not there raises
  // AttributeError here.
  py::object obj = m.attr(parts[0].c_str());
  for (std::size_t i = 1; i < parts.size(); ++i) obj = obj.attr(parts[i].c_str());
  return obj;
}

// The import statements of the module's own code, through builtins.__import__.
class Importer {
 public:
  explicit Importer(py::module_& m) : m_(m), globals_(m.attr("__dict__")) {
    // A relative import resolves against __package__, which the import
    // system sets only after init; it is the same value.
    if (globals_.attr("get")("__package__").is_none())
      globals_["__package__"] = m.attr("__name__").attr("rpartition")(".")[py::int_(0)];
  }

  // import <module> [as <alias>]
  void module(const char* name, const char* alias = nullptr) {
    // With no fromlist __import__ returns the top package, not the leaf: importing "a.b.c" gives
    // a. That is the object a plain import binds.
    py::object top = call(name, py::none(), 0);
    if (!alias) {
      m_.attr(split_dotted(name)[0].c_str()) = top;
      return;
    }
    // An alias names the leaf, so the path is walked down from the top package: "a.b.c" takes b
    // from a, then c from b.
    std::vector<std::string> parts = split_dotted(name);
    py::object leaf = top;
    for (std::size_t i = 1; i < parts.size(); ++i) leaf = leaf.attr(parts[i].c_str());
    m_.attr(alias) = leaf;
  }

  // from <"." * level><module> import <name> [as <alias>], ...
  void from(const char* name, const std::vector<std::pair<std::string, std::string>>& names, int level = 0) {
    // A non-empty fromlist makes __import__ return the module named by the full path, and lets it
    // import submodules listed there.
    py::list fromlist;
    for (const auto& [item, alias] : names) fromlist.append(py::str(item));
    py::object module = call(name, py::tuple(fromlist), level);
    for (const auto& [item, alias] : names) {
      py::object value;
      try {
        value = module.attr(item.c_str());
      } catch (py::error_already_set& error) {
        // Only a missing attribute becomes the ImportError that a from-import reports; any other
        // error passes through unchanged. Names bound earlier in the loop stay bound.
        if (!error.matches(PyExc_AttributeError)) throw;
        raise(PyExc_ImportError,
              py::str("cannot import name '{}' from '{}'").format(item, text_of(module.attr("__name__"))));
      }
      m_.attr((alias.empty() ? item : alias).c_str()) = value;
    }
  }

  // Names without aliases: the empty second member tells the other overload to bind the item under
  // its own name.
  void from(const char* name, const std::vector<const char*>& names, int level = 0) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* item : names) pairs.emplace_back(item, "");
    from(name, pairs, level);
  }

 private:
  py::object call(const char* name, py::object fromlist, int level) {
    // What an import statement calls: the current builtins.__import__.
    py::handle builtins = PyImport_AddModule("builtins");
    // The module's dictionary serves as both globals and locals; a relative import (level above 0)
    // reads __package__ from it, which the constructor has made sure is there.
    return builtins.attr("__import__")(name, globals_, globals_, fromlist, level);
  }

  py::module_ m_;
  py::dict globals_;
};

// Builds schema objects from the JSON text of a declaration (see the header).
class SchemaBuilder {
 public:
  explicit SchemaBuilder(py::module_& m) : m_(m), loads_(imported("json").attr("loads")) {}

  py::object parse(const char* text) const { return loads_(text); }

  // Recurses over parsed JSON and returns new containers, leaving the input untouched. For example
  // {"$Array": {"items": "@any"}} looks up Array on the module, builds the "@any" piece and calls
  // Array(items=that).
  py::object build(py::handle node) {
    if (PyUnicode_Check(node.ptr())) {
      const std::string text = py::str(node);
      if (!text.empty() && text[0] == '$') return global_path(m_, text.substr(1));
      // The piece is parsed again at each use, so two places that name it do not share one mutable
      // object.
      if (!text.empty() && text[0] == '@') return build(parse(piece(text)));
      return py::reinterpret_borrow<py::object>(node);
    }
    if (PyList_Check(node.ptr())) {
      py::list out;
      for (py::handle item : node) out.append(build(item));
      return std::move(out);
    }
    if (PyDict_Check(node.ptr())) {
      py::dict dict = py::reinterpret_borrow<py::dict>(node);
      // Only an object with exactly one key can be a call. With two or more keys, a key that
      // starts with "$" remains ordinary data.
      if (dict.size() == 1) {
        auto [key, value] = *dict.begin();
        const std::string name = py::str(key);
        if (!name.empty() && name[0] == '$') return call(global_path(m_, name.substr(1)), value);
      }
      py::dict out;
      // Values are built but keys are copied as they are, in the order of the text.
      for (auto [key, value] : dict) out[key] = build(value);
      return std::move(out);
    }
    return py::reinterpret_borrow<py::object>(node);
  }

 private:
  // The callee was looked up before this runs, so an unbound name raises before any argument is
  // built.
  py::object call(py::object callee, py::handle arguments) {
    if (PyList_Check(arguments.ptr())) {
      py::list positional;
      for (py::handle item : arguments) positional.append(build(item));
      return callee(*py::tuple(positional));
    }
    if (PyDict_Check(arguments.ptr())) {
      py::dict keywords;
      for (auto [key, value] : py::reinterpret_borrow<py::dict>(arguments)) keywords[key] = build(value);
      return callee(**keywords);
    }
    if (arguments.is_none()) return callee();
    // A bare string, number or boolean is refused: a single positional argument has to be wrapped
    // in a list.
    throw py::value_error("schema call arguments must be a list, an object or null");
  }

  static const char* piece(const std::string& name) {
    if (name == "@any") return R"({"$JSON": [{"pemaType": "Any"}]})";
    if (name == "@1d") return R"({"$Array": {"items": "@any"}})";
    if (name == "@2d") return R"({"$Array": {"items": "@1d"}})";
    // The outer list holds the positional arguments and the inner one is the single argument, so
    // this is AnyOf([one-dimensional, two-dimensional]).
    if (name == "@1or2d") return R"({"$AnyOf": [["@1d", "@2d"]]})";
    throw py::value_error("unknown schema piece " + name);
  }

  py::module_ m_;
  py::object loads_;
};

// What the implementation class's methods need of the declaration, kept for
// the life of the class.
struct ImplPlan {
  // Held as std::string because the declaration carries plain pointers, while the class reads
  // these at each construction.
  std::string wrapped;
  // Empty means no alias; the constructor then follows the dotted path instead.
  std::string wrapped_alias;
  bool keep_hyperparams;
  std::function<void(py::dict&)> amend_hyperparams;
  std::function<py::object(py::object)> convert_input;
  std::function<py::object(py::handle, py::handle, py::object)> after_transform;
};

py::object standard_impl(py::module_& m, const PemaOperator& op) {
  // The lambdas below hold shared ownership of the plan, so it lives as long as any function
  // object that uses it.
  auto plan = std::make_shared<const ImplPlan>(ImplPlan{
      op.wrapped, op.wrapped_alias ? op.wrapped_alias : "", op.keep_hyperparams, op.amend_hyperparams,
      op.convert_input, op.after_transform});
  const std::string class_name = std::string("_") + op.name + "Impl";
  auto input = [plan](py::object X) { return plan->convert_input ? plan->convert_input(std::move(X)) : X; };

  Signature fit_signature{"X", {"y", py::none()}};
  // Appended last, so `**fit_params` follows the plain parameters X and y.
  if (op.fit == PemaFit::x_y_keywords) fit_signature.emplace_back("**fit_params");
  const bool fit_keywords = op.fit == PemaFit::x_y_keywords;

  ClassBuilder impl(m, class_name.c_str());
  impl.init({"**hyperparams"},
            [m, plan](py::handle self, Args& args) {
              py::dict hyperparams = args["hyperparams"];
              // This stores the same dict object that the hook below receives, so changes made in
              // place by amend_hyperparams also show in `_hyperparams`.
              if (plan->keep_hyperparams) py::setattr(self, "_hyperparams", hyperparams);
              if (plan->amend_hyperparams) plan->amend_hyperparams(hyperparams);
              // Must match the import step: a dotted path needs its top package bound on the
              // module, while an alias import binds only the alias.
              py::object cls = plan->wrapped_alias.empty() ? global_path(m, plan->wrapped)
                                                           : py::object(m.attr(plan->wrapped_alias.c_str()));
              py::setattr(self, "_wrapped_model", cls(**hyperparams));
              return py::none();
            })
      .method("fit", std::move(fit_signature),
              [input, fit_keywords](py::handle self, Args& args) {
                py::object fit = self.attr("_wrapped_model").attr("fit");
                py::object X = input(args["X"]);
                // "fit_params" may be read only when the signature declared it, since Args throws
                // on an unknown name.
                if (fit_keywords) fit(X, args["y"], **py::dict(args["fit_params"]));
                else fit(X, args["y"]);
                return py::reinterpret_borrow<py::object>(self);
              })
      .method("transform", {"X"}, [input, plan](py::handle self, Args& args) {
        py::object X = args["X"];
        py::object result = self.attr("_wrapped_model").attr("transform")(input(X));
        // The hook gets the X the caller passed, not the converted one.
        return plan->after_transform ? plan->after_transform(self, X, std::move(result)) : result;
      });
  // Has to come before finish(), which creates the class from the collected namespace.
  if (op.more_methods) op.more_methods(impl);
  return impl.finish();
}

std::string docstring(const PemaOperator& op) {
  // A declaration without a description needs a sentence, because the text below is joined from
  // it.
  if (op.description) return op.description;
  return std::string("Operator from `tabrix`_. ") + op.sentence + op.link_break + tabrix_link;
}

}  // namespace

void pema_import(py::module_& m, const char* module, const char* alias) { Importer(m).module(module, alias); }

void pema_import_from(py::module_& m, const char* module, const char* name, const char* alias) {
  Importer(m).from(module, std::vector<std::pair<std::string, std::string>>{{name, alias ? alias : ""}});
}

py::object make_pema_operator(py::module_& m, const PemaOperator& op) {
  SchemaBuilder schemas(m);
  // Parsed but not built, as its "$" names are bound only by the imports below. The keys also
  // supply the default list of required names.
  py::object hyperparams = op.hyperparams ? schemas.parse(op.hyperparams) : py::object(py::dict());
  const std::string import_from = module_of(op.wrapped);

  // 1. Imports.
  Importer importer(m);
  for (const PemaImport& first : op.first_imports) importer.module(first.module, first.alias);
  if (op.docstrings) importer.module("pema.docstrings");
  importer.module("pema.operators");
  for (const PemaImport& extra : op.extra_imports) importer.module(extra.module, extra.alias);
  importer.from("pema.schemas", op.schema_classes);
  // For "pkg.mod.Cls" with an alias this is `from pkg.mod import Cls as alias`; without one,
  // `import pkg.mod` binds just pkg.
  if (op.wrapped_alias) importer.from(import_from.c_str(), {{leaf_of(op.wrapped), op.wrapped_alias}});
  else importer.module(import_from.c_str());
  // Level 1 makes this a relative import from the module's own package.
  if (!op.shared.empty()) importer.from("_common_schemas", op.shared, 1);
  if (op.after_imports) op.after_imports(m);

  // 2. The implementation class.
  py::object impl = op.impl_class ? op.impl_class(m) : standard_impl(m, op);
  if (op.needs && !py::hasattr(m, op.needs)) return py::none();
  // Updates the global at every stage, so a later failure leaves the last completed operator
  // bound.
  auto rebind = [&](py::object value) {
    m.attr(op.name) = value;
    return value;
  };
  auto make_operator = [&](auto&&... args) {
    return py::object(m.attr("pema").attr("operators").attr("make_operator")(args...));
  };

  // 3. The first operator.
  py::object current = rebind(make_operator(impl));

  // 4. Description, hyper-parameter object and data schemas.
  py::dict combined;
  combined["desc"] = py::str(docstring(op));
  // A replacement object bypasses both `required` and `hyperparams_desc`.
  if (op.hyperparams_object) {
    combined["hyperparams"] = schemas.build(schemas.parse(op.hyperparams_object));
  } else {
    py::list required;
    if (op.required.empty()) {
      // Iterating the dict yields its keys in text order: {"a": ..., "b": ...} gives ["a", "b"].
      // Without hyper-parameters the list is empty.
      for (py::handle name : hyperparams) required.append(name);
    } else {
      for (const char* name : op.required) required.append(py::str(name));
    }
    py::dict first;
    first["desc"] = py::str(op.hyperparams_desc);
    first["additionalProperties"] = py::bool_(false);
    first["required"] = required;
    py::list alternatives;
    // Wrapped as the only entry of AllOf; the transient step below reads entry 0 of "allOf".
    alternatives.append(m.attr("Object")(**first));
    combined["hyperparams"] = m.attr("AllOf")(alternatives);
  }
  if (op.data) {
    // The cast does not check the type, so `data` has to be a JSON object.
    for (auto [keyword, schema] : py::reinterpret_borrow<py::dict>(schemas.parse(op.data)))
      combined[keyword] = schemas.build(schema);
  }
  current = rebind(current.attr("customize_schema")(m.attr("Object")(**combined)));

  // 5. One schema per hyper-parameter, in order.
  if (op.hyperparams) {
    py::dict keywords;
    keywords["relevantToOptimizer"] = py::list();
    for (auto [name, schema] : py::reinterpret_borrow<py::dict>(hyperparams)) keywords[name] = schemas.build(schema);
    current = rebind(current.attr("customize_schema")(**keywords));
  }

  // 6. Tags.
  current = rebind(current.attr("customize_schema")(py::arg("tags") = schemas.parse(op.tags)));

  // 7 to 9. The schema dictionary, amended in place.
  py::object schema_with_metadata = current.attr("_schemas");
  // The global and the local name one object, so the edits below show through both.
  m.attr("schema_with_metadata") = schema_with_metadata;
  schema_with_metadata["import_from"] = py::str(import_from);
  for (const char* name : op.transient) {
    py::object properties = schema_with_metadata["properties"]["hyperparams"]["allOf"][py::int_(0)]["properties"];
    // The entry for the name is read and then extended, so it must already be among the
    // properties.
    properties[py::str(name)]["transient"] = py::str("alwaysPrint");
  }

  // 10 and 11. The final operator and its docstrings.
  current = rebind(make_operator(impl, schema_with_metadata));
  if (op.docstrings) m.attr("pema").attr("docstrings").attr("set_docstrings")(current);
  return current;
}

}  // namespace tabrix
