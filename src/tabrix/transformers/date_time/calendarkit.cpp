// tabrix.transformers.date_time.calendarkit: apply_date_aggregations, which
// turns date columns into date parts option by option and names the new columns.
#include <string>
#include <vector>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// Links the option name a caller writes to the module attribute holding the class that computes
// it. A null class_name is resolved in functions_dict.
struct Aggregation {
  const char* option;
  const char* class_name;
  bool one_timestamp;  // kept when "all" asks for a single timestamp form
};

// Application order, and therefore the order of the new columns.
constexpr Aggregation kAggregations[] = {
    {"Datetime", "DatetimeExtractTransformer", false},
    {"DateToFloatTimestamp", "DateToFloatTimestampTransformer", false},
    {"DateToTimestamp", "DateToTimestampTransformer", false},
    {"Timestamp", "TimestampExtractTransformer", false},
    {"FloatTimestamp", nullptr, true},  // class chosen by float32_processing_flag
    {"Year", "YearExtractTransformer", true},
    {"Month", "MonthExtractTransformer", true},
    {"Week", "WeekExtractTransformer", true},
    {"DayOfYear", "DayOfYearExtractTransformer", true},
    {"DayOfMonth", "DayExtractTransformer", true},
    {"DayOfWeek", "DayOfWeekExtractTransformer", true},
    {"Hour", "HourExtractTransformer", true},
    {"Minute", "MinuteExtractTransformer", true},
    {"Second", "SecondExtractTransformer", true},
};

// These classes are copied from clockparts onto this module, where functions_dict looks them up.
// Every class named in kAggregations, and both FloatTimestamp variants, must be listed here, or
// that lookup fails with an AttributeError.
constexpr const char* kClockParts[] = {
    "DayExtractTransformer",         "HourExtractTransformer",          "DayOfWeekExtractTransformer",
    "DayOfYearExtractTransformer",   "WeekExtractTransformer",          "MonthExtractTransformer",
    "YearExtractTransformer",        "SecondExtractTransformer",        "MinuteExtractTransformer",
    "DateToFloatTimestampTransformer", "DateToTimestampTransformer",    "TimestampExtractTransformer",
    "FloatTimestampExtractTransformer", "DatetimeExtractTransformer",   "FloatTimestampExtractTransformer32",
};

// Gives the names in table order: all 14 when the argument is false, and the 10 from
// FloatTimestamp to Second when it is true.
py::list option_list(bool one_timestamp_only) {
  py::list names;
  for (const Aggregation& a : kAggregations)
    if (a.one_timestamp || !one_timestamp_only) names.append(py::str(a.option));
  return names;
}

// Option name -> date-part class, read from the module at every call.
py::dict functions_dict(const py::module_& mod, bool float32_seconds) {
  py::dict classes;
  for (const Aggregation& a : kAggregations) {
    const char* name = a.class_name;
    if (!name) name = float32_seconds ? "FloatTimestampExtractTransformer32" : "FloatTimestampExtractTransformer";
    classes[py::str(a.option)] = mod.attr(name);
  }
  return classes;
}

// What the date-part functions are handed inside a chain: the column parsed
// once. Zone-free date-times go as their numpy array, which pandas re-reads
// at no cost; anything else goes as pandas returned it.
py::object parse_once(py::module_& mod) {
  return tabrix::function(mod, "parse_once", "apply_date_aggregations.<locals>.parse_once", {"x"},
                          [](Args& a) -> py::object {
                            py::module_ pd = py::reinterpret_borrow<py::module_>(tabrix::imported("pandas"));
                            // Only a zone-free DatetimeIndex is unwrapped, since the values of a
                            // zoned one would come out in UTC with the zone lost.
                            py::object parsed = pd.attr("to_datetime")(a["x"]);
                            if (py::isinstance(parsed, pd.attr("DatetimeIndex")) && parsed.attr("tz").is_none())
                              return parsed.attr("values");
                            return parsed;
                          });
}

// The None test has to come first, because taking the length of None raises.
bool is_empty_list(const py::object& indices) { return indices.is_none() || py::len(indices) == 0; }

}  // namespace

PYBIND11_MODULE(calendarkit, m) {
  py::module_ mod = m;
  py::list all;
  all.append("apply_date_aggregations");
  m.attr("__all__") = all;
  m.attr("logging") = tabrix::imported("logging");
  py::module_ typing = py::module_::import("typing");
  m.attr("List") = typing.attr("List");
  m.attr("Tuple") = typing.attr("Tuple");
  m.attr("np") = tabrix::imported("numpy");
  py::module_ clockparts = py::module_::import("tabrix.transformers.date_time.clockparts");
  for (const char* name : kClockParts) m.attr(name) = clockparts.attr(name);
  tabrix::bind_logger(mod);

  py::object fn = tabrix::def(
      mod, "apply_date_aggregations",
      {"X", "date_column_indices", "options", {"delete_source_columns", py::bool_(true)},
       {"column_headers_list", py::none()}, {"one_timestamp_type_flag", py::bool_(true)},
       {"float32_processing_flag", py::bool_(true)}},
      [mod](Args& a) mutable -> py::object {
        py::object X = a["X"];
        py::object date_column_indices = a["date_column_indices"];
        py::object options = a["options"];
        py::object column_headers_list = a["column_headers_list"];
        const bool delete_source = tabrix::truthy(a["delete_source_columns"]);
        py::str all_option("all");

        // "all" anywhere in the options overrides the other entries: ["all", "Timestamp"] with the
        // single-timestamp flag on yields the 10 reduced options, without Timestamp. Without "all"
        // the flag has no effect and any of the 14 can be requested.
        const bool everything = tabrix::contains(options, all_option);
        py::list supported_options =
            option_list(everything && tabrix::truthy(a["one_timestamp_type_flag"]));

        const bool named = tabrix::truthy(column_headers_list);
        // A copy, so that the names appended below do not show up in the caller's list.
        py::object headers = named ? py::object(column_headers_list.attr("copy")()) : py::object(py::list());
        if (is_empty_list(date_column_indices)) return py::make_tuple(X, headers);

        // The number of steps that will run, needed only to recognise the last one; it stays 0
        // when the sources are kept.
        std::size_t to_apply = 0;
        if (delete_source) {
          if (everything) {
            to_apply = py::len(supported_options);
          } else {
            py::object logger = mod.attr("logger");
            for (py::handle option : options) {
              if (!tabrix::contains(supported_options, option)) {
                py::object message = py::str("\n") + py::reinterpret_borrow<py::object>(option);
                logger.attr("warning")(message + py::str(": Invalid aggregation"));
              }
            }
            // Counts supported names found in the options, not entries of the options, so it
            // equals the length of applied: ["Year", "Year", "Other"] counts as 1. A count of
            // entries would be too high, and the step that deletes the sources would never be
            // reached.
            for (py::handle name : supported_options) to_apply += tabrix::contains(options, name);
            if (to_apply == 0) {
              logger.attr("warning")("Valid date aggregations:");
              logger.attr("warning")(supported_options);
              logger.attr("warning")("No valid date aggregations were found in options. No transforms are applied");
              return py::make_tuple(X, headers);
            }
          }
        }

        py::dict classes = functions_dict(mod, tabrix::truthy(a["float32_processing_flag"]));
        // Steps follow the table's order and not the caller's: ["Month", "Year"] runs Year first
        // and then Month.
        py::list applied;
        for (py::handle name : supported_options)
          if (everything || tabrix::contains(options, name)) applied.append(name);

        // The steps share one growing buffer and parse each date column once.
        py::object chain = py::none();
        if (!X.is_none()) {
          // The size passed is one new column per step and date column, so 3 options on 2 date
          // columns give 6.
          chain = tabrix::imported("tabrix.transformers.small_data_lanesplit")
                      .attr("_ColumnChain")(py::len(applied) * py::len(date_column_indices), parse_once(mod));
          // Entered by hand as a with statement would do it, so __exit__ has to be called on the
          // error path as well as on the normal one.
          chain.attr("__enter__")();
        }
        py::list added_options;
        try {
          for (py::handle name : applied) {
            // Only the last step may delete the sources: earlier removal would take away the dates
            // that later steps read and shift the column indices. With to_apply at 3, this is true
            // once two options have been added.
            const bool last = delete_source && py::len(added_options) + 1 == to_apply;
            // With X as None no step runs, but the options are still recorded, so the caller gets
            // the names that a real array would produce.
            if (!X.is_none()) {
              py::object step = classes[name](py::arg("cols_to_be_transformed") = date_column_indices,
                                              py::arg("delete_source_columns") = py::bool_(last));
              X = step.attr("fit_transform")(X);
            }
            added_options.append(name);
          }
          // The release stays inside the try block, so that an error in it closes the chain too.
          if (!chain.is_none()) X = chain.attr("release")(X);
        } catch (py::error_already_set&) {
          if (!chain.is_none()) chain.attr("__exit__")(py::none(), py::none(), py::none());
          throw;
        }
        if (!chain.is_none()) chain.attr("__exit__")(py::none(), py::none(), py::none());

        if (named) {
          // The caller's names still stand, unchanged, at the front of the copy.
          py::list sources;
          for (py::handle p : date_column_indices) sources.append(tabrix::text_of(headers[p]));
          // The number runs on across options and sources. Options Year and Month on sources a and
          // b give NewDateFeature_0_Year(a), NewDateFeature_1_Year(b), NewDateFeature_2_Month(a)
          // and NewDateFeature_3_Month(b). The option loop must stay outermost, as the steps add
          // their columns option by option.
          std::size_t number = 0;
          for (py::handle option : added_options) {
            py::str option_text = tabrix::text_of(option);
            for (py::handle source : sources)
              headers.attr("append")(py::str("NewDateFeature_{}_{}({})").format(number++, option_text, source));
          }
          // Removes the source names by their original positions, to match the columns dropped by
          // the last step. The new names lie past the original width and so remain: [a, d, c, new]
          // with date index 1 becomes [a, c, new].
          if (delete_source) {
            py::list kept;
            Py_ssize_t position = 0;
            for (py::handle entry : headers) {
              if (!tabrix::contains(date_column_indices, py::int_(position))) kept.append(entry);
              ++position;
            }
            headers = kept;
          }
        }
        return py::make_tuple(X, headers);
      });

  py::dict annotations;
  annotations["X"] = py::object(m.attr("np").attr("ndarray")) | py::none();  // None: names only
  // Taking the type of a sample value yields Python's own int, so this reads List[int]; the lines
  // below get str and bool the same way.
  annotations["date_column_indices"] = m.attr("List")[py::type::of(py::int_(0))];
  annotations["options"] = m.attr("List")[py::type::of(py::str(""))];
  annotations["delete_source_columns"] = py::type::of(py::bool_(true));
  annotations["column_headers_list"] = m.attr("List");
  annotations["one_timestamp_type_flag"] = py::type::of(py::bool_(true));
  annotations["float32_processing_flag"] = py::type::of(py::bool_(true));
  annotations["return"] = m.attr("Tuple")[py::make_tuple(m.attr("np").attr("ndarray"), m.attr("List"))];
  py::setattr(fn, "__annotations__", annotations);
}
