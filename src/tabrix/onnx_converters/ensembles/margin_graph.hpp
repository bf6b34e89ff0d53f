// The boosting-margin graph that the tree-ensemble converters share:
// a custom node makes the starting margin from the base score, and every
// sub-ensemble's converted output is scaled by the learning rate and added.
//
// Every name a converter adds goes through its scope (unique variable names
// for variables and initializers, unique operator names for nodes); the
// libraries' functions are read from the converter module's attributes at
// call time.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/ensembles/model_table.hpp"
#include "tabrix/onnx_converters/ensembles/model_walk.hpp"
#include "tabrix/onnx_converters/ensembles/mends.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;

// A fitted attribute read by name; None when it is missing.
inline py::object fitted(py::handle op, const char* name) { return py::getattr(op, name, py::none()); }

// The row count that the operator's input declares: None when it is open,
// or when the input declares no shape (the columns a bagging picks).
inline py::object input_rows(py::handle operator_) {
  return operator_.attr("inputs")[py::int_(0)].attr("get_first_dimension")();
}

// Gives the operator's output `index` a new type of the class `tensor_class`
// with `shape`.
inline void declare_type(py::handle operator_, int index, py::handle tensor_class, const py::list& shape) {
  operator_.attr("outputs")[py::int_(index)].attr("type") = tensor_class(shape);
}

class Graph {
 public:
  Graph(py::module_ mod, py::object scope, py::object container)
      : mod_(std::move(mod)), scope_(std::move(scope)), container_(std::move(container)) {}

  py::handle mod() const { return mod_; }
  const py::object& scope() const { return scope_; }
  const py::object& container() const { return container_; }
  py::object proto(const char* name) const {
    return mod_.attr("onnx_proto").attr("TensorProto").attr(name);
  }

  py::str variable(const char* hint) const {
    return scope_.attr("get_unique_variable_name")(hint);
  }
  py::str operator_name(const char* hint) const {
    return scope_.attr("get_unique_operator_name")(hint);
  }

  // An initializer named after `hint`; returns its unique name.
  py::str initializer(const char* hint, py::handle type, py::list dims, py::handle values) const {
    py::str name = variable(hint);
    container_.attr("add_initializer")(name, type, dims, values);
    return name;
  }

  // A node of the default domain writing `output`, named after `hint`.
  template <typename... Attrs>
  void node(const char* op_type, std::initializer_list<py::handle> inputs, py::handle output,
            const char* hint, Attrs&&... attrs) const {
    py::list input_list;
    for (py::handle input : inputs) input_list.append(input);
    container_.attr("add_node")(op_type, input_list, output, "name"_a = operator_name(hint),
                                std::forward<Attrs>(attrs)...);
  }

 private:
  py::module_ mod_;
  py::object scope_;
  py::object container_;
};

// The bundle's input element type as the refusals name it (double, int64, ...).
inline std::string input_type_name(py::handle dtype) {
  const int proto = gk::proto_type_for(dtype, "");
  return py::str(tabrix::imported("onnx").attr("TensorProto").attr("DataType").attr("Name")(proto).attr("lower")());
}

// Binds on the converter module what the functions below read of it: the
// Identity, Cast and Gather writers, the tensor types, skl2onnx's converter
// registry, scikit-learn's estimator tests, as FLOAT32_TREES the
// scikit-learn estimators that cast their input to float32 before their
// trees compare it with the splits, as HISTOGRAM_BOOSTING and VOTES the
// models whose graphs from skl2onnx need a mend, as MODEL_TABLE the
// table of what the bundle converts (model_table_rows) and as NOT_SHOWN its
// reason for a model at a place no row lists, as STEP_HANDINGS what its
// steps hand on (step_handing_rows), as SPARSE_READERS the models shown
// reading a KBinsDiscretizer's sparse one-hot bins (sparse_reader_rows),
// walk_model and step_hands.
inline void bind_model_inputs(py::module_& m) {
  gk::bind(m, "onnxconverter_common.onnx_ops", {"apply_cast", "apply_gather", "apply_identity"});
  gk::bind(m, "skl2onnx.common.data_types", {"DoubleTensorType", "FloatTensorType", "Int64TensorType",
                                             "StringTensorType", "guess_tensor_type"});
  gk::bind(m, "skl2onnx.common._registration", {"get_converter"});
  gk::bind(m, "sklearn.base", {"BaseEstimator", "is_classifier", "is_regressor"});
  gk::bind(m, "sklearn.pipeline", {"Pipeline"});
  gk::bind(m, "sklearn.calibration", {"_CalibratedClassifier"});
  gk::bind(m, "sklearn.tree", {"BaseDecisionTree"});
  py::module_ ensemble = py::module_::import("sklearn.ensemble");
  m.attr("FLOAT32_TREES") = py::make_tuple(
      m.attr("BaseDecisionTree"), ensemble.attr("RandomForestClassifier"),
      ensemble.attr("RandomForestRegressor"), ensemble.attr("ExtraTreesClassifier"),
      ensemble.attr("ExtraTreesRegressor"), ensemble.attr("GradientBoostingClassifier"),
      ensemble.attr("GradientBoostingRegressor"));
  py::module_ trees = py::module_::import("sklearn.tree");
  m.attr("TREE_CLASSIFIERS") =
      py::make_tuple(trees.attr("DecisionTreeClassifier"), trees.attr("ExtraTreeClassifier"),
                     ensemble.attr("RandomForestClassifier"), ensemble.attr("ExtraTreesClassifier"));
  m.attr("FORESTS") = py::make_tuple(
      trees.attr("DecisionTreeClassifier"), trees.attr("ExtraTreeClassifier"), ensemble.attr("RandomForestClassifier"),
      ensemble.attr("ExtraTreesClassifier"), trees.attr("DecisionTreeRegressor"), trees.attr("ExtraTreeRegressor"),
      ensemble.attr("RandomForestRegressor"), ensemble.attr("ExtraTreesRegressor"));
  gk::bind(m, "sklearn.impute", {"SimpleImputer"});
  gk::bind(m, "sklearn.ensemble", {"HistGradientBoostingClassifier", "HistGradientBoostingRegressor"});
  m.attr("HISTOGRAM_BOOSTING") =
      py::make_tuple(m.attr("HistGradientBoostingClassifier"), m.attr("HistGradientBoostingRegressor"));
  m.attr("VOTES") = py::make_tuple(ensemble.attr("VotingClassifier"), ensemble.attr("VotingRegressor"));
  m.attr("BOOSTING_REGRESSORS") =
      py::make_tuple(ensemble.attr("GradientBoostingRegressor"), m.attr("HistGradientBoostingRegressor"));
  m.attr("BOOSTING_CLASSIFIERS") =
      py::make_tuple(ensemble.attr("GradientBoostingClassifier"), m.attr("HistGradientBoostingClassifier"));
  m.attr("MODEL_TABLE") = model_table_rows();
  m.attr("NOT_SHOWN") = NOT_SHOWN;
  m.attr("STEP_HANDINGS") = step_handing_rows();
  m.attr("SPARSE_READERS") = sparse_reader_rows();
  bind_mended_models(m);
  // (model, place, row of MODEL_TABLE, refusal) for every model the fitted `model` holds at every place, as a
  // bundle on input of `dtype` checks them before converting; a conversion raises the first refusal
  py::module_ mod = m;
  tabrix::def(mod, "walk_model", {"model", "dtype"}, [](tabrix::Args& a) -> py::object {
    py::list visits;
    for (const Visit& visit : ModelWalk("", input_type_name(a["dtype"])).visits(a["model"]))
      visits.append(py::make_tuple(visit.model, place_text(visit.place),
                                   visit.row ? py::object(py::int_(*visit.row)) : py::object(py::none()),
                                   visit.refusal ? py::object(py::str(*visit.refusal)) : py::object(py::none())));
    return visits;
  });
  // what the pipeline step `step` hands on where the graph hands it float32 or not (STEP_HANDINGS' words)
  tabrix::def(mod, "step_hands", {"step", "reads_float32"}, [](tabrix::Args& a) -> py::object {
    return py::str(hands_text(hands_on(a["step"], tabrix::truthy(a["reads_float32"]))));
  });
}

// The models a bundle hands to skl2onnx, checked against the bundle's table
// (ModelWalk) and prepared so that every model nested in them converts as it
// runs in Python. skl2onnx converts a nested model on what the model around
// it passes (a scaler's doubles, a bagging's columns), so a nested tree would
// compare doubles with its splits; and its float output, declared double,
// fails the double arithmetic of a vote around it. Each nested predictor is
// therefore handed over as a shallow copy carrying skl2onnx's
// `onnx_converter` hook: a cast to float32 right before a model that reads
// float32, the model's own converter, and casts of its outputs to their
// declared types. A model whose graph needs mending carries convert_mended.
// A SimpleImputer carries a converter and a shape calculator of its own
// (with_imputer_export); a vote, the weights of the models it keeps as the
// array skl2onnx reads. A classifier Pipeline also carries an `onnx_parser`
// declaring its label and probabilities, where skl2onnx declares one output,
// and a regressor Pipeline one declaring its values in the type it computes.
// The fitted objects themselves are never changed.
class NestedModels {
 public:
  NestedModels(py::module_ mod, std::string owner, std::string input_type)
      : mod_(std::move(mod)), owner_(std::move(owner)), input_type_(std::move(input_type)) {}

  // `model` as skl2onnx gets it, itself or a copy holding prepared models,
  // once the table converts every model it holds.
  py::object prepared(py::handle model) {
    ModelWalk(owner_, input_type_).check(model);
    return prepare(model, false);
  }

 private:
  static py::int_ key_of(py::handle obj) { return py::int_(reinterpret_cast<std::uintptr_t>(obj.ptr())); }

  py::object prepare(py::handle obj, bool nested) {
    py::int_ key = key_of(obj);
    if (memo_.contains(key)) return memo_[key][py::int_(1)];
    // the memo holds `obj` too, so that no object made meanwhile (a normal form) takes its address
    memo_[key] = py::make_tuple(obj, obj);  // a cycle meets the object itself
    py::object out = py::reinterpret_borrow<py::object>(obj);
    if (py::isinstance(obj, mod_.attr("BaseEstimator"))) {
      out = prepare_estimator(obj, nested);
    } else if (py::isinstance(obj, mod_.attr("_CalibratedClassifier"))) {  // a calibration's fold and its model
      std::optional<py::dict> attributes = prepared_values(obj.attr("__dict__"));
      if (std::optional<py::object> classes = int64_classes(obj, "classes")) {
        if (!attributes) attributes = py::dict(obj.attr("__dict__"));
        (*attributes)["classes"] = *classes;
      }
      if (attributes) out = copy_with(obj, *attributes);
    } else if (PyList_CheckExact(obj.ptr()) || PyTuple_CheckExact(obj.ptr())) {
      py::list items;
      bool changed = false;
      for (py::handle item : obj) {
        py::object ready = prepare(item, true);
        changed = changed || ready.ptr() != item.ptr();
        items.append(ready);
      }
      if (changed) out = PyTuple_CheckExact(obj.ptr()) ? py::object(py::tuple(items)) : py::object(items);
    } else if (PyDict_Check(obj.ptr())) {
      if (std::optional<py::dict> items = prepared_values(obj)) {
        out = tabrix::imported("copy").attr("copy")(obj);  // keeps a Bunch a Bunch
        out.attr("update")(*items);
      }
    }
    memo_[key] = py::make_tuple(obj, out);
    return out;
  }

  // Each value of the dict `mapping` prepared as a nested object; none when
  // every value stays itself.
  std::optional<py::dict> prepared_values(py::handle mapping) {
    py::dict items;
    bool changed = false;
    for (auto [name, value] : py::reinterpret_borrow<py::dict>(mapping)) {
      py::object ready = prepare(value, true);
      changed = changed || ready.ptr() != value.ptr();
      items[name] = ready;
    }
    if (!changed) return std::nullopt;
    return items;
  }

  py::object prepare_estimator(py::handle fitted, bool nested) {
    // a subclass computes its own transform, which this graph is not
    if (py::type::of(fitted).is(mod_.attr("SimpleImputer"))) return with_imputer_export(fitted);
    // skl2onnx converts no step of "passthrough" or None, which hands its input on as it is, and the walk
    // checked a nested pipeline's steps in its place
    py::object estimator = gk::normal_form(fitted);
    const bool trees = py::isinstance(estimator, mod_.attr("FLOAT32_TREES"));
    py::object walked = py::reinterpret_borrow<py::object>(estimator);
    if (!trees) {  // a tree model's trees are its converter's business
      if (std::optional<py::dict> attributes = prepared_values(estimator.attr("__dict__")))
        walked = copy_with(estimator, *attributes);
    }
    if (std::optional<py::object> classes = int64_classes(estimator, "classes_")) {
      if (walked.is(estimator)) walked = copy_with(estimator, estimator.attr("__dict__"));
      walked.attr("classes_") = *classes;
    }
    // skl2onnx takes the scheme of a fitted logistic regression's probabilities from multi_class, where
    // scikit-learn takes the softmax for newton-cholesky too (a vote's unfitted templates are handed over too)
    if (py::isinstance(estimator, mod_.attr("LOGISTIC_REGRESSIONS")) && py::hasattr(estimator, "classes_") &&
        checks::multinomial(estimator)) {
      if (walked.is(estimator)) walked = copy_with(estimator, estimator.attr("__dict__"));
      walked.attr("multi_class") = py::str("multinomial");
    }
    // skl2onnx's vote reads weights.sum() and weights[i] of the i-th kept
    // estimator: an array of the weights of the estimators kept
    py::handle np = tabrix::imported("numpy");
    if (py::isinstance(estimator, mod_.attr("VOTES")) && !estimator.attr("weights").is_none()) {
      if (walked.is(estimator)) walked = copy_with(estimator, estimator.attr("__dict__"));
      walked.attr("weights") = np.attr("asarray")(estimator.attr("_weights_not_none"));
    }
    // skl2onnx refuses a flattened transform, which predict and predict_proba never read
    if (py::isinstance(estimator, mod_.attr("VotingClassifier")) &&
        tabrix::truthy(estimator.attr("flatten_transform"))) {
      if (walked.is(estimator)) walked = copy_with(estimator, estimator.attr("__dict__"));
      walked.attr("flatten_transform") = py::bool_(false);
    }
    if (library_of(estimator) == "tabrix") {
      if (walked.is(estimator)) walked = copy_with(estimator, estimator.attr("__dict__"));
      walked.attr("onnx_parser") = returning(computed_type_parser(estimator));
    }
    const bool classifier = tabrix::truthy(mod_.attr("is_classifier")(estimator));
    const bool regressor = tabrix::truthy(mod_.attr("is_regressor")(estimator));
    if ((classifier || regressor) && py::isinstance(estimator, mod_.attr("Pipeline"))) {
      if (walked.is(estimator)) walked = copy_with(estimator, estimator.attr("__dict__"));
      walked.attr("onnx_parser") = returning(classifier ? classifier_pipeline_parser(estimator)
                                                        : regressor_pipeline_parser());
      if (classifier) walked.attr("onnx_converter") = returning(classifier_pipeline_converter(mod_));
    }
    if (nested && (trees || classifier || regressor))
      return with_converter(walked, nested_converter(walked));
    if (!needs_mending(mod_, walked)) return walked;
    py::object mended = with_mended_converter(mod_, walked);
    // skl2onnx declares a PowerTransformer's output float32, where its graph computes double on any other input
    if (py::isinstance(walked, mod_.attr("PowerTransformer"))) {
      py::module_ mod = mod_;
      mended.attr("onnx_shape_calculator") = returning(py::cpp_function([mod](py::object operator_) {
        py::object inputs = operator_.attr("inputs");
        operator_.attr("outputs")[py::int_(0)].attr("type") = floating_type(mod, inputs)(gk::joined_dims(inputs));
      }));
    }
    return mended;
  }

  // The fitted classes `name` of `obj` as int64 where they are integers of
  // another dtype: skl2onnx's converters take unsigned ones for texts, and
  // some write a table of the classes in their dtype, which they have no
  // tensor type for (int16) or which onnxruntime's ArrayFeatureExtractor
  // does not read (int8). They label alike, and the bundle casts its label
  // to Python's dtype. None where they are int64 or no integers (a
  // Pipeline's classes_ are its last step's).
  static std::optional<py::object> int64_classes(py::handle obj, const char* name) {
    py::dict attributes = obj.attr("__dict__");
    if (!attributes.contains(name)) return std::nullopt;
    py::object classes = attributes[name];
    if (!py::hasattr(classes, "dtype") || !py::str("iu").contains(classes.attr("dtype").attr("kind")) ||
        gk::equals(classes.attr("dtype").attr("name"), "int64"))
      return std::nullopt;
    return classes.attr("astype")("int64");
  }

  // A copy of the SimpleImputer `imputer` whose graph computes its transform
  // as scikit-learn does (gk::impute): skl2onnx's own converter keeps the
  // columns scikit-learn drops, writes no missing indicator and has no double
  // kernel. The converter and the shape calculator read the imputer they are
  // handed, which a step holding it (LabelFill) may have narrowed.
  py::object with_imputer_export(py::handle imputer) const {
    py::module_ mod = mod_;
    std::string owner = owner_;
    py::object hooked = with_converter(
        imputer, py::cpp_function([mod, owner](py::object scope, py::object operator_, py::object container) {
          py::object handed = operator_.attr("raw_operator");
          py::object inputs = operator_.attr("inputs");
          py::object filled = floating_type(mod, operator_.attr("inputs"));
          py::object read = gk::imputer_keeps_type(handed)
                                ? gk::numeric_join_type(inputs, owner, "its models read numbers")
                                : filled;
          py::object columns = gk::join(scope, container, inputs, read);
          gk::impute(mod, scope, container, columns, read, filled, handed,
                     operator_.attr("outputs")[py::int_(0)].attr("full_name"), owner);
        }));
    hooked.attr("onnx_shape_calculator") = returning(py::cpp_function([mod](py::object operator_) {
      operator_.attr("outputs")[py::int_(0)].attr("type") = floating_type(mod, operator_.attr("inputs"))(
          gk::list_of(input_rows(operator_), gk::imputed_width(operator_.attr("raw_operator"))));
    }));
    // declared so when skl2onnx parses it: the steps after it declare their outputs of its type then, and a
    // linear model on integers filled in double would otherwise write a float32-only operator
    hooked.attr("onnx_parser") = returning(py::cpp_function(
        [mod](py::object scope, py::object inputs) {
          return gk::list_of(scope.attr("declare_local_variable")("variable", floating_type(mod, inputs)()));
        },
        py::arg("scope"), py::arg("inputs")));
    return hooked;
  }

  // The tensor type class an imputer fills in, and a pipeline computes in:
  // float32 where every input is, as Python keeps float32, and double
  // otherwise.
  static py::object floating_type(py::handle mod, py::handle inputs) {
    for (py::handle input : inputs)
      if (!py::isinstance(input.attr("type"), mod.attr("FloatTensorType"))) return mod.attr("DoubleTensorType");
    return mod.attr("FloatTensorType");
  }

  // A copy of `model` that skl2onnx converts with `converter`.
  static py::object with_converter(py::handle model, py::object converter) {
    py::object hooked = copy_with(model, model.attr("__dict__"));
    hooked.attr("onnx_converter") = returning(std::move(converter));
    return hooked;
  }

  // A copy of `model` that skl2onnx converts with convert_mended.
  static py::object with_mended_converter(py::handle mod, py::handle model) {
    py::object held = py::reinterpret_borrow<py::object>(mod);
    py::object mended = py::reinterpret_borrow<py::object>(model);
    return with_converter(model, py::cpp_function([held, mended](py::object scope, py::object operator_,
                                                                   py::object container) {
                            convert_mended(held, mended, scope, operator_, container);
                          }));
  }

  // An object of the class of `estimator` holding `attributes`.
  static py::object copy_with(py::handle estimator, py::handle attributes) {
    py::object cls = py::type::of(estimator);
    py::object copy = cls.attr("__new__")(cls);
    copy.attr("__dict__").attr("update")(attributes);
    return copy;
  }

  // skl2onnx calls its hooks without arguments for the function to use.
  static py::cpp_function returning(py::object function) {
    return py::cpp_function([function]() { return function; });
  }

  py::cpp_function nested_converter(py::object model) const {
    py::module_ mod = mod_;
    return py::cpp_function(
        [mod, model](py::object scope, py::object operator_, py::object container) {
          py::object inputs = operator_.attr("inputs");
          bool all_float = true;
          for (py::handle input : inputs)
            all_float = all_float && py::isinstance(input.attr("type"), mod.attr("FloatTensorType"));
          const bool trees = py::isinstance(model, mod.attr("FLOAT32_TREES"));
          if (all_float) {  // what the model reads, and the float it writes is what is declared
            convert_mended(mod, model, scope, operator_, container);
            return;
          }
          py::list read;
          for (py::handle input : inputs) {
            if (!trees || py::isinstance(input.attr("type"), mod.attr("FloatTensorType"))) {
              read.append(input);
              continue;
            }
            py::object float_type = mod.attr("FloatTensorType")(input.attr("type").attr("shape"));
            read.append(py::make_tuple(gk::cast(scope, container, input.attr("full_name"),
                                                mod.attr("guess_proto_type")(float_type), "float32_read"),
                                       float_type));
          }
          py::list written;
          for (py::size_t k = 0; k < py::len(operator_.attr("outputs")); ++k)
            written.append(scope.attr("get_unique_variable_name")("nested_output"));
          py::dict keywords;
          keywords["op_version"] = container.attr("target_opset");
          keywords["output_names"] = written;
          py::dict options = scope.attr("get_options")(operator_.attr("raw_operator"));
          if (py::len(options)) keywords["options"] = options;
          py::object converted = needs_mending(mod, model) ? with_mended_converter(mod, model) : model;
          // skl2onnx sets them on the scope, and its converters read the container's, another dict where
          // to_onnx was given no options: a calibration's models gave probabilities for its raw scores
          if (py::len(options))
            container.attr("add_options")(tabrix::imported("builtins").attr("id")(converted), options);
          gk::sub_estimator(mod, converted, read, keywords).attr("add_to")(scope, container);
          write_declared(mod, scope, container, written, operator_.attr("outputs"));
          // the model's graph keeps its double probabilities before skl2onnx copies them into `written`
          after_operators(
              scope,
              [&written](py::handle declared) {
                for (py::handle output : declared.attr("outputs"))
                  if (written.contains(output.attr("onnx_name"))) return true;
                return false;
              },
              [held = py::reinterpret_borrow<py::object>(container)]() { gk::DoubleProbabilities(held).resolve(); });
        });
  }

  // Each of `written` into the output in the same place, cast to its
  // declared type where that is a floating one (write_floating).
  static void write_declared(py::handle mod, py::handle scope, py::handle container, const py::list& written,
                             py::handle outputs) {
    py::size_t k = 0;
    for (py::handle declared : outputs) {
      py::object type = declared.attr("type");
      if (py::isinstance(type, mod.attr("FloatTensorType")) || py::isinstance(type, mod.attr("DoubleTensorType")))
        gk::write_floating(mod, scope, container, written[k++], declared);
      else
        gk::write_into(mod, scope, container, written[k++], declared, false);
    }
  }

  // The output of a tabrix step declared, when skl2onnx parses it, of the
  // dtype its transform gives (NumFill's double on float32 input): skl2onnx
  // declares the input's type, which the steps after it read before the
  // step's shape calculator declares its own.
  static py::cpp_function computed_type_parser(py::handle step) {
    py::object held = py::reinterpret_borrow<py::object>(step);
    return py::cpp_function(
        [held](py::object scope, py::object inputs) {
          const std::string owner = class_name(held);
          py::object probed = tabrix::imported("copy").attr("deepcopy")(held);
          py::object dtype = gk::probe_dtype(probed.attr("transform"), gk::join_dtype(inputs, owner),
                                             gk::fitted_width(held).value_or(1), owner, held);
          return gk::list_of(scope.attr("declare_local_variable")("variable", gk::declared_type_for(dtype, owner)()));
        },
        py::arg("scope"), py::arg("inputs"));
  }

  // The label (text for text classes, else int64) and the probabilities (in
  // the input's type), as skl2onnx declares them for a classifier. The
  // classes are read when skl2onnx parses the pipeline, which it does for
  // fitted copies only: a bagging's or a vote's unfitted template has none.
  py::cpp_function classifier_pipeline_parser(py::handle pipeline) const {
    py::module_ mod = mod_;
    py::object held = py::reinterpret_borrow<py::object>(pipeline);
    return py::cpp_function(
        [mod, held](py::object scope, py::object inputs) {
          py::object classes = held.attr("classes_");
          const std::string kind =
              py::str(tabrix::imported("numpy").attr("asarray")(classes).attr("dtype").attr("kind"));
          py::object label_type = mod.attr(kind.find_first_of("OSU") != std::string::npos ? "StringTensorType"
                                                                                           : "Int64TensorType")();
          py::object proba_type = floating_type(mod, inputs)();
          return gk::list_of(scope.attr("declare_local_variable")("label", label_type),
                             scope.attr("declare_local_variable")("probabilities", proba_type));
        },
        py::arg("scope"), py::arg("inputs"));
  }

  // skl2onnx's converter of a pipeline, but for what it asks of a classifier
  // step: it asks every one for no zipmap, an option that the converter of
  // one without probabilities (LinearSVC) refuses to know, so only one whose
  // converter takes it is asked.
  static py::cpp_function classifier_pipeline_converter(py::module_ mod) {
    return py::cpp_function([mod](py::object scope, py::object operator_, py::object container) {
      py::object parse = tabrix::imported("skl2onnx._parse").attr("_parse_sklearn");
      py::object read = operator_.attr("inputs");
      for (py::handle step : operator_.attr("raw_operator").attr("steps")) {
        py::object model = step[py::int_(1)];
        if ((tabrix::truthy(mod.attr("is_classifier")(model)) || gk::is_pipeline(model)) &&
            tabrix::truthy(container.attr("has_options")(model, "zipmap"))) {
          py::int_ id = tabrix::imported("builtins").attr("id")(model);
          py::dict unzipped("zipmap"_a = py::bool_(false));
          scope.attr("add_options")(id, unzipped);
          container.attr("add_options")(id, unzipped);
        }
        read = parse(scope, model, read, "custom_parsers"_a = py::none());
      }
      py::list written;
      for (py::handle output : read) written.append(output.attr("full_name"));
      write_declared(mod, scope, container, written, operator_.attr("outputs"));
    });
  }

  // The values of a regressor pipeline, declared of the type it computes
  // in: skl2onnx declares float32 for integers, which a pipeline that reads
  // them as they are (an imputer first) computes in double.
  py::cpp_function regressor_pipeline_parser() const {
    py::module_ mod = mod_;
    return py::cpp_function(
        [mod](py::object scope, py::object inputs) {
          return gk::list_of(scope.attr("declare_local_variable")("variable", floating_type(mod, inputs)()));
        },
        py::arg("scope"), py::arg("inputs"));
  }

  py::module_ mod_;
  std::string owner_, input_type_;
  py::dict memo_;
};

// The numpy dtype of the operator's inputs side by side as they stand now
// (gk::join_dtype, never narrowing); text is refused, the models read numbers.
inline py::object joined_dtype(py::handle operator_) {
  return gk::numeric_join_dtype(operator_.attr("inputs"), gk::step_name(operator_), "its models read numbers");
}

// The numpy dtype the margin and the outputs that follow it are computed in:
// float32 for float32 inputs; float64 for double inputs and for integers,
// whose values meet the margin's floating ones. Shape calculators declare
// it; converters read it back from the declared outputs.
inline py::object margin_dtype(py::handle operator_) {
  const bool float32 = std::string(py::str(joined_dtype(operator_).attr("name"))) == "float32";
  return tabrix::imported("numpy").attr("dtype")(float32 ? "float32" : "float64");
}

// The tensor type class of the margin, for a shape calculator to declare.
inline py::object margin_class(py::handle operator_) {
  return gk::tensor_type_for(margin_dtype(operator_), gk::step_name(operator_));
}

// The step of `model` that reads the input first: the first step of a
// Pipeline that computes something, as deep as they nest, or the model itself.
inline py::object first_step(py::handle model) {
  if (!gk::is_pipeline(model)) return py::reinterpret_borrow<py::object>(model);
  const std::vector<py::object> steps = gk::computing_steps(model);
  return steps.empty() ? py::reinterpret_borrow<py::object>(model) : steps.front();
}

// Whether `model` reads its input in the input's own type: its first step
// is a SimpleImputer that keeps it (integers are compared with the marker
// exactly).
inline bool reads_input_type(py::handle mod, py::handle model) {
  py::object first = first_step(model);
  return py::type::of(first).is(mod.attr("SimpleImputer")) && gk::imputer_keeps_type(first);
}

// The forms of the operator's joined inputs that the bundle's models read,
// each a (name, type) pair as OnnxSubEstimator takes an input, and the models
// prepared for skl2onnx; every cast is added once, when it is first needed.
// The margin's type is the one the shape calculator declared for the output
// `margin_output`.
class ModelInputs {
 public:
  ModelInputs(const Graph& g, py::handle operator_, int margin_output)
      : g_(g), owner_(gk::step_name(operator_)) {
    py::object inputs = operator_.attr("inputs");
    py::object dtype = joined_dtype(operator_);
    input_type_ = input_type_name(dtype);
    nested_.emplace(py::reinterpret_borrow<py::module_>(g.mod()), owner_, input_type_);
    joined_class_ = gk::tensor_type_for(dtype, owner_);
    margin_type_ = operator_.attr("outputs")[py::int_(margin_output)].attr("type");
    shape_ = gk::joined_dims(inputs);
    joined_ = gk::join(g.scope(), g.container(), inputs, joined_class_);
  }

  // The margin's declared tensor type, and its element type (FLOAT or DOUBLE).
  const py::object& margin_type() const { return margin_type_; }
  py::object T() const { return g_.mod().attr("guess_proto_type")(margin_type_); }

  // The inputs in the margin's element type.
  py::object floating() {
    if (!floating_) floating_ = cast(py::type::of(margin_type_), "double_input");
    return floating_;
  }

  // What `model` reads: an imputer that keeps its input's type, first in
  // line, gets the joined inputs as they are; scikit-learn's trees cast their
  // input to float32 and compare that with their splits, so they get the
  // float32 rounding of the inputs (an integer cast once, as they cast it),
  // and so does LightGBM, first in line, on integers and bool
  // (lightgbm_reads_float32); any other model gets the inputs in the
  // margin's type. A bool input is refused where such an imputer reads it,
  // as Python's refuses it.
  py::object for_model(py::handle model) {
    if (input_type_ == "bool" && reads_input_type(g_.mod(), model))
      tabrix::raise(PyExc_ValueError,
                    py::str("{} cannot export an input of element type bool: its SimpleImputer with strategy={} "
                            "refuses bool data, as Python's does")
                        .format(owner_, first_step(model).attr("strategy")));
    if (reads_input_type(g_.mod(), model)) return py::make_tuple(joined_, joined_class_(shape_));
    if (!py::isinstance(model, g_.mod().attr("FLOAT32_TREES")) && !lightgbm_reads_float32(model)) return floating();
    if (!rounded_) rounded_ = cast(g_.mod().attr("FloatTensorType"), "float_input");
    return rounded_;
  }

  // `model` as skl2onnx converts it (NestedModels).
  py::object prepared(py::handle model) { return nested_->prepared(model); }

 private:
  // Whether the first step of `model` is LightGBM's and reads the input as
  // float32: LightGBM reads float32 and double as they are, anything else as
  // float32.
  bool lightgbm_reads_float32(py::handle model) const {
    return input_type_ != "float" && input_type_ != "double" &&
           py::isinstance(first_step(model), tabrix::imported("lightgbm").attr("LGBMModel"));
  }

  py::object cast(py::handle type, const char* hint) const {
    py::object typed = type(shape_);
    if (joined_class_.is(type)) return py::make_tuple(joined_, typed);
    py::object name = gk::cast(g_.scope(), g_.container(), joined_, g_.mod().attr("guess_proto_type")(typed), hint);
    if (input_type_ == "bool") zero_one_names(g_.container()).add(name);
    return py::make_tuple(name, typed);
  }

  const Graph& g_;
  std::string owner_, input_type_;
  std::optional<NestedModels> nested_;
  py::object joined_class_, margin_type_, shape_, joined_;
  py::object floating_, rounded_;  // null until first needed
};

// When the fitted object carries a truthy `base_ensemble_fitted_`, that
// ensemble's own converter writes the operator's outputs from what it reads
// of `inputs`; returns whether it did. The output `input_typed` (the one
// whose element type follows the margin's) is written through a Cast to its
// declared type: the base ensemble's converter picks its own (skl2onnx's tree
// converters write float). The label is cast where its type is any numeric
// one but int64 (skl2onnx's classifiers write numeric classes, bool too, as
// int64 labels), and reshaped to the one dimension declared: some of
// skl2onnx's classifiers write it as a row or a column.
inline bool delegate_to_base_ensemble(const Graph& g, py::handle op, py::handle operator_, int input_typed) {
  py::object base = py::getattr(op, "base_ensemble_fitted_", py::bool_(false));
  if (!tabrix::truthy(base)) return false;
  ModelInputs inputs(g, operator_, input_typed);
  py::object outputs = operator_.attr("outputs");
  py::object cast_output = outputs[py::int_(input_typed)];
  py::object as_written = py::make_tuple(g.proto("INT64"), g.proto("STRING"));
  py::list output_names;
  for (py::size_t k = 0; k < py::len(outputs); ++k) output_names.append(g.variable("base_ensemble_output"));
  py::object sub = g.mod().attr("OnnxSubEstimator")(
      inputs.prepared(base), inputs.for_model(base),
      "op_version"_a = g.container().attr("target_opset"), "output_names"_a = output_names);
  sub.attr("add_to")(g.scope(), g.container());
  py::size_t k = 0;
  for (py::handle output : outputs) {
    py::object written = output_names[k++];
    if (output.is(cast_output)) {
      gk::write_floating(g.mod(), g.scope(), g.container(), written, output);
      continue;
    }
    py::object proto = output.attr("type").attr("_get_element_onnx_type")();
    if (!as_written.contains(proto)) written = gk::cast(g.scope(), g.container(), written, proto, "label_cast");
    py::str one_dimension = g.initializer("label_shape", g.proto("INT64"), gk::list_of(py::int_(1)),
                                          gk::list_of(py::int_(-1)));
    g.node("Reshape", {written, one_dimension}, output.attr("full_name"), "label_reshape");
  }
  return true;
}

// A fitted number that a scalar initializer will hold. None is refused here:
// onnx would store it as NaN, and the graph would predict NaN for every row.
inline void require_number(py::handle op, const char* name, py::handle value) {
  if (!value.is_none()) return;
  tabrix::raise(PyExc_TypeError, py::str("{} of {} is None; the boosting margin needs a number.")
                                     .format(name, py::type::of(op).attr("__name__")));
}

struct Margin {
  py::str name;           // the current margin, [N, n_classes]
  py::str learning_rate;  // the "learning_rate" initializer
};

// Initializers "base_score" and "n_classes", the margin node on the inputs
// in the margin's type (it reads their row count), then the "learning_rate"
// initializer, in that order.
inline Margin start_margin(const Graph& g, ModelInputs& inputs, py::list base_score_dims,
                           py::handle base_score_values, py::handle n_classes, py::handle learning_rate) {
  py::object input_name = inputs.floating()[py::int_(0)];
  py::object T = inputs.T();
  py::str base_score = g.initializer("base_score", T, base_score_dims, base_score_values);
  py::str classes = g.initializer("n_classes", g.proto("INT64"), py::list(), graphkit::list_of(n_classes));
  Margin margin{g.variable("first_margin"), py::str()};
  const bool is_double = T.equal(g.proto("DOUBLE"));
  g.container().attr("add_node")(
      is_double ? "CustomMarginCreation_64" : "CustomMarginCreation_32",
      graphkit::list_of(input_name, base_score, classes), margin.name, "op_domain"_a = "ai.onnx.contrib",
      "op_version"_a = 1, "name"_a = g.operator_name("CustomMarginCreation"));
  margin.learning_rate = g.initializer("learning_rate", T, py::list(), graphkit::list_of(learning_rate));
  return margin;
}

// Converts one sub-ensemble on what it reads of the inputs and returns the
// name of its output, cast to DOUBLE for a double margin: that Cast reads
// the double values the sub-ensemble's graph kept where it wrote them in
// float (its trees' leaves summed in double), as Python adds them.
inline py::str sub_ensemble_output(const Graph& g, py::handle sub, ModelInputs& inputs) {
  py::object T = inputs.T();
  const bool in_double = T.equal(g.proto("DOUBLE"));
  py::str output = g.variable("sub_ensemble_output");
  if (!in_double && py::isinstance(sub, g.mod().attr("FORESTS")))
    bundle_rounds(g.container()).add(fitted_trees_key(sub));
  py::object estimator = g.mod().attr("OnnxSubEstimator")(
      inputs.prepared(sub), inputs.for_model(sub), "op_version"_a = g.container().attr("target_opset"),
      "output_names"_a = graphkit::list_of(output));
  estimator.attr("add_to")(g.scope(), g.container());
  if (!in_double) return output;
  py::str casted = g.variable("casted_name");
  g.mod().attr("apply_cast")(g.scope(), output, casted, g.container(), "to"_a = T);
  gk::DoubleProbabilities(g.container()).last_cast_reads(output);
  return casted;
}

// margin + learning_rate * contribution; returns the new margin's name.
inline py::str add_contribution(const Graph& g, const Margin& margin, py::handle contribution) {
  py::str scaled = g.variable("learning_and_sub_ensemble_output");
  g.node("Mul", {margin.learning_rate, contribution}, scaled, "mul_learning_ensemble");
  py::str updated = g.variable("updated_margin_output");
  g.node("Add", {margin.name, scaled}, updated, "add_margin_and_ensemble");
  return updated;
}

// The one-column margin of the two-class and regressor graphs: the base
// score plus the learning rate times every sub-ensemble's output, [N, 1].
// Returns the final margin's name.
inline py::str one_column_margin(const Graph& g, ModelInputs& inputs, py::handle base_score, py::handle ensembles,
                                 py::handle learning_rate) {
  Margin margin = start_margin(g, inputs, py::list(), graphkit::list_of(base_score), py::int_(1), learning_rate);
  for (py::handle sub : ensembles) margin.name = add_contribution(g, margin, sub_ensemble_output(g, sub, inputs));
  return margin.name;
}

}  // namespace tabrix::grove
