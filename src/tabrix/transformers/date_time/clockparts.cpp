// tabrix.transformers.date_time.clockparts: the date-part transformers. Each
// class only hands its column function to SmallDataLaneSplit; one table below
// says what each function takes from the parsed date-times.
#include <string>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// Where a part comes from once the column is parsed into a date-time index.
enum class Source {
  field,        // an index attribute: day, hour, ...
  iso_calendar, // a column of isocalendar()
  values,       // the numpy date-time array
  asi8,         // the int64 nanoseconds
  parsed,       // the index itself
  seconds,      // wall-clock seconds since the epoch, zone dropped
};

// The cast applied last, if any.
enum class Cast { none, builtin_float, int64, float32 };

struct DatePart {
  const char* class_name;
  Source source;
  const char* field;  // attribute or isocalendar column, where the source has one
  Cast cast;
  const char* doc;
};

constexpr const char* kFloat32Doc = R"(
    Transformer that converts datetime-like to float32 Unix timestamps.

    The transformation is defined via a lambda function passed to the parrent class.
    This lambda takes 'X' (vector argument) and converts each datetime value to the number of seconds
    since the Unix epoch (1970-01-01 00:00:00 UTC) as float32.
    Assumes the input datetimes are native but in UTC.

    Parameters
    ----------
    *args : tuple
        Positional argument forwarded to 'SmallDataLaneSplit'.
    *kwargs : dict
        Keyword argument forwarded to 'SmallDataLaneSplit'.
    )";

constexpr DatePart kDateParts[] = {
    {"DayExtractTransformer", Source::field, "day", Cast::none, nullptr},
    {"HourExtractTransformer", Source::field, "hour", Cast::none, nullptr},
    {"DayOfWeekExtractTransformer", Source::field, "dayofweek", Cast::none, nullptr},
    {"DayOfYearExtractTransformer", Source::field, "dayofyear", Cast::none, nullptr},
    {"WeekExtractTransformer", Source::iso_calendar, "week", Cast::none, nullptr},
    {"MonthExtractTransformer", Source::field, "month", Cast::none, nullptr},
    {"YearExtractTransformer", Source::field, "year", Cast::none, nullptr},
    {"SecondExtractTransformer", Source::field, "second", Cast::none, nullptr},
    {"MinuteExtractTransformer", Source::field, "minute", Cast::none, nullptr},
    {"DateToFloatTimestampTransformer", Source::values, nullptr, Cast::builtin_float, nullptr},
    {"DateToTimestampTransformer", Source::values, nullptr, Cast::int64, nullptr},
    {"TimestampExtractTransformer", Source::asi8, nullptr, Cast::none, nullptr},
    {"FloatTimestampExtractTransformer", Source::asi8, nullptr, Cast::builtin_float, nullptr},
    {"DatetimeExtractTransformer", Source::parsed, nullptr, Cast::none, nullptr},
    {"FloatTimestampExtractTransformer32", Source::seconds, nullptr, Cast::float32, kFloat32Doc},
};

py::object take(const py::module_& mod, const DatePart& part, const py::object& parsed) {
  switch (part.source) {
    case Source::field:
      return parsed.attr(part.field);
    case Source::iso_calendar: {
      // isocalendar gives a nullable integer column, pd.NA for a missing date;
      // the index fields give NaN there, in float64, and so does this one.
      py::object column = parsed.attr("isocalendar")()[py::str(part.field)];
      if (tabrix::truthy(column.attr("hasnans"))) return column.attr("astype")(mod.attr("np").attr("float64"));
      return column;
    }
    case Source::values:
      return parsed.attr("values");
    case Source::asi8:
      return parsed.attr("asi8");
    case Source::parsed:
      return parsed;
    case Source::seconds: {
      py::object epoch = mod.attr("datetime").attr("utcfromtimestamp")(0);
      py::object naive = parsed.attr("tz_localize")(py::none());
      return (naive - epoch).attr("total_seconds")();
    }
  }
  return parsed;
}

py::object cast(const py::module_& mod, Cast to, const py::object& values) {
  switch (to) {
    case Cast::none:
      return values;
    case Cast::builtin_float:
      return values.attr("astype")(tabrix::imported("builtins").attr("float"));
    case Cast::int64:
      return values.attr("astype")(mod.attr("np").attr("int64"));
    case Cast::float32:
      return values.attr("astype")(mod.attr("np").attr("float32"));
  }
  return values;
}

// One column function: parse, take the part, cast. Made afresh for every
// object, as a lambda of the constructor would be.
py::object column_function(py::module_ mod, const DatePart& part) {
  const std::string qualname = std::string(part.class_name) + ".__init__.<locals>.<lambda>";
  return tabrix::function(mod, "<lambda>", qualname, {"x"}, [mod, &part](Args& a) {
    py::object parsed = mod.attr("pd").attr("to_datetime")(a["x"]);
    return cast(mod, part.cast, take(mod, part, parsed));
  });
}

}  // namespace

PYBIND11_MODULE(clockparts, m) {
  py::module_ mod = m;
  m.attr("datetime") = py::module_::import("datetime").attr("datetime");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("pd") = tabrix::imported("pandas");
  py::object base = py::module_::import("tabrix.transformers.small_data_lanesplit").attr("SmallDataLaneSplit");
  m.attr("SmallDataLaneSplit") = base;

  for (const DatePart& part : kDateParts) {
    tabrix::ClassBuilder builder(mod, part.class_name, py::make_tuple(base), py::type::of(base));
    builder.init({"*args", "**kwargs"}, [mod, &part](py::handle self, Args& args) {
      py::list positional;
      positional.append(column_function(mod, part));
      for (py::handle arg : py::tuple(args["args"])) positional.append(arg);
      py::dict keywords = args["kwargs"];
      tabrix::super_of(args.owner(), self).attr("__init__")(*py::tuple(positional), **keywords);
      return py::none();
    });
    if (part.doc) builder.doc(part.doc);
    builder.finish();
  }
}
