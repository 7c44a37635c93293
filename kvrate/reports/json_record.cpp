// Writing and reading the run record as JSON.
#include "kvrate/reports/json_record.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "passes/passes.h"

namespace kv::rate {

namespace {

using Json = nlohmann::ordered_json;

// A single-precision rating in its shortest decimal form, so that 16822.4f reads "16822.4"
// and not the double nearest to it.
double ShortFloat(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double shortest = 0.0;
  std::from_chars(text, end, shortest);
  return shortest;
}

Json TextOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

template <class T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// The name of each value of an enumeration in the record, the one table both ways use.
template <class E>
struct Named {
  E value;
  const char* name;
};

constexpr Named<PinMode> kPinNames[] = {
    {PinMode::kNone, "none"}, {PinMode::kProcessor, "processor"}, {PinMode::kAuto, "auto"}};
constexpr Named<OnlyTest> kOnlyNames[] = {
    {OnlyTest::kBoth, "both"}, {OnlyTest::kVelo16, "16"}, {OnlyTest::kVelo32, "32"}};
constexpr Named<Absence> kAbsenceNames[] = {{Absence::kNotAsked, "not-asked"},
                                            {Absence::kBelow80386, "below-80386"},
                                            {Absence::kCannotStart, "cannot-start"}};

template <class E, size_t N>
const char* NameOf(const Named<E> (&names)[N], E value) {
  for (const Named<E>& n : names)
    if (n.value == value) return n.name;
  return names[0].name;
}

Json OptionsJson(const RunOptions& o) {
  return {{"repeat", o.repeat},
          {"until_stable", OrNull(o.untilStable)},
          {"max_repeat", o.maxRepeat},
          {"pin", NameOf(kPinNames, o.pin)},
          {"pin_processor", o.pin == PinMode::kProcessor ? Json(o.pinProcessor) : Json()},
          {"copies", o.copies},
          {"all_copies", o.allCopies},
          {"only", NameOf(kOnlyNames, o.only)},
          {"seconds", OrNull(o.seconds)}};
}

Json HostJson(const HostFacts& h) {
  Json load;
  if (h.loadBefore)
    load = {{"one", h.loadBefore->one},
            {"five", h.loadBefore->five},
            {"fifteen", h.loadBefore->fifteen}};
  return {{"host_name", h.hostName},
          {"processor_model", TextOrNull(h.processorModel)},
          {"online_processors", h.onlineProcessors > 0 ? Json(h.onlineProcessors) : Json()},
          {"usable_processors", h.usableProcessors},
          {"described_processor", OrNull(h.describedProcessor)},
          {"frequency_mhz", OrNull(h.frequencyMhz)},
          {"max_frequency_mhz", OrNull(h.maxFrequencyMhz)},
          {"governor", TextOrNull(h.governor)},
          {"kernel",
           {{"name", h.kernel.name},
            {"release", h.kernel.release},
            {"version", h.kernel.version},
            {"machine", h.kernel.machine}}},
          {"load_before", load},
          {"hypervisor",
           {{"detected", h.hypervisor.detected},
            {"cpu_flag", h.hypervisor.cpuFlag},
            {"type", TextOrNull(h.hypervisor.type)},
            {"dmi_vendor", TextOrNull(h.hypervisor.dmiVendor)},
            {"dmi_product", TextOrNull(h.hypervisor.dmiProduct)}}}};
}

Json BuildJson(const BuildFacts& b) {
  Json programs = Json::array();
  for (const ProgramBuild& p : b.programs)
    programs.push_back({{"program", p.program}, {"flags", p.flags}});
  return {{"compiler", b.compiler}, {"programs", programs}};
}

Json SummaryJson(const Summary& s) {
  Json outliers = Json::array();
  for (size_t i = 0; i < s.outliers.size(); ++i)
    if (s.outliers[i]) outliers.push_back(i + 1);
  Json interval;
  if (s.interval)
    interval = {{"low", s.interval->low},
                {"high", s.interval->high},
                {"low_rank", s.interval->lowRank},
                {"high_rank", s.interval->highRank},
                {"confidence", s.interval->confidence}};
  return {{"count", s.count},     {"median", s.median},   {"minimum", s.minimum},
          {"maximum", s.maximum}, {"mean", s.mean},       {"cv", OrNull(s.variation)},
          {"mad", s.mad},         {"outliers", outliers}, {"interval", interval}};
}

Json TestJson(const TestRecord& t) {
  const Summary* summary = SummaryOf(t);
  Json ratings = Json::array();
  for (size_t i = 0; i < t.ratings.size(); ++i) {
    const Rating& r = t.ratings[i];
    Json copies = Json::array();
    for (const CopyPass& c : r.copies)
      copies.push_back({{"copy", c.copy},
                        {"program", c.program},
                        {"loops", c.loops},
                        {"dhrystones_per_second", c.dhrystonesPerSecond},
                        {"seconds", c.seconds},
                        {"mips", ShortFloat(c.mips)},
                        {"warning", TextOrNull(c.warning)},
                        {"processor", OrNull(c.processor)}});
    ratings.push_back({{"rating", i + 1},
                       {"mips", ShortFloat(r.mips)},
                       {"outlier", summary->outliers[i]},
                       {"copies", copies}});
  }
  Json missing;
  if (t.missing)
    missing = {{"reason", NameOf(kAbsenceNames, t.missing->why)},
               {"detail", TextOrNull(t.missing->detail)},
               {"text", Explain(t.test, *t.missing)}};
  Json stability;
  if (t.stability)
    stability = {{"target_percent", t.stability->targetPercent},
                 {"reached", t.stability->reached},
                 {"half_width_percent", OrNull(t.stability->halfWidthPercent)}};
  return {{"name", TestName(t.test)}, {"program", TextOrNull(t.program)},
          {"missing", missing},       {"summary", summary ? SummaryJson(*summary) : Json()},
          {"stability", stability},   {"ratings", ratings}};
}

// A value of the document with the path that leads to it, for errors that name the field.
class Field {
 public:
  Field(const Json& value, std::string path) : value_(value), path_(std::move(path)) {}

  Field operator[](const char* key) const {
    const std::string path = path_.empty() ? key : path_ + "." + key;
    if (!value_.is_object()) Fail(path_, "is not an object");
    const auto found = value_.find(key);
    if (found == value_.end()) Fail(path, "is missing");
    return Field(*found, path);
  }

  bool IsNull() const { return value_.is_null(); }

  std::vector<Field> Items() const {
    if (!value_.is_array()) Fail(path_, "is not an array");
    std::vector<Field> items;
    for (size_t i = 0; i < value_.size(); ++i)
      items.emplace_back(value_[i], path_ + "[" + std::to_string(i) + "]");
    return items;
  }

  std::string Text() const {
    if (!value_.is_string()) Fail(path_, "is not a string");
    return value_.get<std::string>();
  }
  std::string TextOrEmpty() const { return IsNull() ? "" : Text(); }

  double Number() const {
    if (!value_.is_number()) Fail(path_, "is not a number");
    return value_.get<double>();
  }
  // A number from low to high.
  double Number(double low, double high) const {
    const double value = Number();
    if (!(value >= low && value <= high)) OutOfRange(low, high);
    return value;
  }
  // A number above low and below high.
  double NumberBetween(double low, double high) const {
    const double value = Number();
    if (!(value > low && value < high))
      Fail(path_, "is out of range (above " + Text(low) + " and below " + Text(high) + ")");
    return value;
  }

  int64_t Integer() const {
    if (!value_.is_number_integer()) Fail(path_, "is not an integer");
    if (value_.is_number_unsigned() &&
        value_.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      Fail(path_, "is out of range");
    return value_.get<int64_t>();
  }
  int Int(int low, int high) const {
    const int value = Int();
    if (value < low || value > high) OutOfRange(low, high);
    return value;
  }
  int Int() const {
    const int64_t value = Integer();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
      Fail(path_, "is out of range");
    return static_cast<int>(value);
  }

  bool Flag() const {
    if (!value_.is_boolean()) Fail(path_, "is not true or false");
    return value_.get<bool>();
  }

  template <class T, class Get>
  std::optional<T> Maybe(Get get) const {
    if (IsNull()) return std::nullopt;
    return get(*this);
  }

  template <class E, size_t N>
  E OneOf(const Named<E> (&names)[N]) const {
    const std::string text = Text();
    for (const Named<E>& n : names)
      if (text == n.name) return n.value;
    Fail(path_, "has an unknown value \"" + text + "\"");
  }

  [[noreturn]] void Fail(const std::string& what) const { Fail(path_, what); }
  [[noreturn]] void OutOfRange(double low, double high) const {
    Fail(path_, "is out of range (" + Text(low) + " to " + Text(high) + ")");
  }
  static std::string Text(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
  }

  [[noreturn]] static void Fail(const std::string& path, const std::string& what) {
    throw RecordError((path.empty() ? std::string("the record") : path) + " " + what);
  }

 private:
  const Json& value_;
  std::string path_;
};

RunOptions ReadOptions(const Field& f) {
  RunOptions o;
  o.repeat = f["repeat"].Int(1, kMostRatingsPerTest);
  o.untilStable =
      f["until_stable"].Maybe<double>([](const Field& v) { return v.Number(0.0, 100.0); });
  o.maxRepeat = f["max_repeat"].Int(1, kMostRatingsPerTest);
  o.pin = f["pin"].OneOf(kPinNames);
  if (o.pin == PinMode::kProcessor) o.pinProcessor = f["pin_processor"].Int(0, 65535);
  o.copies = f["copies"].Int(1, kMostCopiesPerRating);
  o.allCopies = f["all_copies"].Flag();
  o.only = f["only"].OneOf(kOnlyNames);
  o.seconds = f["seconds"].Maybe<double>([](const Field& v) { return v.Number(0.0, 1e9); });
  return o;
}

HostFacts ReadHost(const Field& f) {
  HostFacts h;
  h.hostName = f["host_name"].Text();
  h.processorModel = f["processor_model"].TextOrEmpty();
  h.onlineProcessors =
      f["online_processors"].Maybe<int>([](const Field& v) { return v.Int(); }).value_or(0);
  for (const Field& p : f["usable_processors"].Items()) h.usableProcessors.push_back(p.Int());
  h.describedProcessor =
      f["described_processor"].Maybe<int>([](const Field& v) { return v.Int(); });
  h.frequencyMhz = f["frequency_mhz"].Maybe<double>([](const Field& v) { return v.Number(); });
  h.maxFrequencyMhz =
      f["max_frequency_mhz"].Maybe<double>([](const Field& v) { return v.Number(); });
  h.governor = f["governor"].TextOrEmpty();
  const Field kernel = f["kernel"];
  h.kernel = {kernel["name"].Text(), kernel["release"].Text(), kernel["version"].Text(),
              kernel["machine"].Text(), h.hostName};
  const Field load = f["load_before"];
  if (!load.IsNull())
    h.loadBefore =
        LoadAverage{load["one"].Number(), load["five"].Number(), load["fifteen"].Number()};
  const Field v = f["hypervisor"];
  h.hypervisor = {v["cpu_flag"].Flag(), v["type"].TextOrEmpty(), v["dmi_vendor"].TextOrEmpty(),
                  v["dmi_product"].TextOrEmpty(), v["detected"].Flag()};
  return h;
}

BuildFacts ReadBuild(const Field& f, std::string version) {
  BuildFacts b;
  b.version = std::move(version);
  b.compiler = f["compiler"].Text();
  for (const Field& p : f["programs"].Items())
    b.programs.push_back({p["program"].Text(), p["flags"].Text()});
  return b;
}

TestRecord ReadTest(const Field& f, TestId test, std::optional<double> untilStable) {
  TestRecord t;
  t.test = test;
  if (f["name"].Text() != TestName(test)) f["name"].Fail("is not " + std::string(TestName(test)));
  t.program = f["program"].TextOrEmpty();
  const Field missing = f["missing"];
  if (!missing.IsNull())
    t.missing = Missing{missing["reason"].OneOf(kAbsenceNames), missing["detail"].TextOrEmpty()};
  const std::vector<Field> ratings = f["ratings"].Items();
  if (ratings.size() > static_cast<size_t>(kMostRatingsPerTest))
    f["ratings"].Fail("holds " + std::to_string(ratings.size()) + " ratings, more than the " +
                      std::to_string(kMostRatingsPerTest) + " kvrate makes of a test");
  for (const Field& r : ratings) {
    const std::vector<Field> copyFields = r["copies"].Items();
    if (copyFields.empty()) r["copies"].Fail("is empty");
    if (copyFields.size() > static_cast<size_t>(kMostCopiesPerRating))
      r["copies"].Fail("holds more than the " + std::to_string(kMostCopiesPerRating) +
                       " copies kvrate runs");
    std::vector<CopyPass> copies;
    for (const Field& c : copyFields) {
      CopyPass pass;
      pass.copy = c["copy"].Int(1, kMostCopiesPerRating);
      pass.program = c["program"].Text();
      pass.loops = c["loops"].Integer();
      if (pass.loops < 0) c["loops"].Fail("is below 0");
      pass.dhrystonesPerSecond =
          c["dhrystones_per_second"].NumberBetween(0.0, passes::kLargestRate);
      pass.seconds = c["seconds"].Number(0.0, std::numeric_limits<double>::max());
      pass.mips = static_cast<float>(c["mips"].Number(0.0, std::numeric_limits<float>::max()));
      // The rating of a pass is its rate / 1757 in single precision; a file whose MIPS
      // disagree with the rate has been changed.
      if (pass.mips != passes::MipsOf(pass.dhrystonesPerSecond))
        c["mips"].Fail("is not its dhrystones_per_second / 1757");
      pass.warning = c["warning"].TextOrEmpty();
      pass.processor = c["processor"].Maybe<int>([](const Field& v) { return v.Int(0, 65535); });
      copies.push_back(std::move(pass));
    }
    Rating rating = RatingOf(std::move(copies));
    // The rating is the sum of its copies; a file whose sum disagrees has been changed.
    if (rating.mips != static_cast<float>(r["mips"].Number(0.0, std::numeric_limits<float>::max())))
      r["mips"].Fail("is not the sum of its copies' MIPS");
    t.ratings.push_back(std::move(rating));
  }
  Conclude(t, untilStable);
  return t;
}

RunRecord ReadRunRecord(const Json& document) {
  const Field root(document, "");
  if (root["program"].Text() != "kvrate") Field::Fail("program", "is not kvrate");
  const int64_t schema = root["schema"].Integer();
  if (schema != kSchema)
    throw RecordError("schema " + std::to_string(schema) + " is not the schema " +
                      std::to_string(kSchema) + " that this kvrate reads");
  RunRecord run;
  run.schema = kSchema;
  run.started = root["started"].Text();
  run.wallSeconds = root["wall_seconds"].Number(0.0, std::numeric_limits<double>::max());
  run.cpuClass = root["cpu_class"].Int(0, 4);
  run.cpuName = root["cpu_name"].Text();
  run.options = ReadOptions(root["options"]);
  run.host = ReadHost(root["host"]);
  run.build = ReadBuild(root["build"], root["version"].Text());
  const Field tests = root["tests"];
  run.velo16 = ReadTest(tests["velo16"], TestId::kVelo16, run.options.untilStable);
  run.velo32 = ReadTest(tests["velo32"], TestId::kVelo32, run.options.untilStable);
  return run;
}

// What the library says without its "[json.exception.out_of_range.406] ".
std::string WithoutPrefix(const Json::exception& e) {
  const std::string what = e.what();
  const size_t end = what.find("] ");
  return what.front() == '[' && end != std::string::npos ? what.substr(end + 2) : what;
}

}  // namespace

std::string JsonRecord(const RunRecord& run) {
  const Json record = {
      {"schema", run.schema},
      {"program", "kvrate"},
      {"version", run.build.version},
      {"started", run.started},
      {"wall_seconds", run.wallSeconds},
      {"cpu_class", run.cpuClass},
      {"cpu_name", run.cpuName},
      {"options", OptionsJson(run.options)},
      {"host", HostJson(run.host)},
      {"build", BuildJson(run.build)},
      {"tests", {{"velo16", TestJson(run.velo16)}, {"velo32", TestJson(run.velo32)}}}};
  // A text that is not UTF-8 (a host name, a program's message) has its stray bytes
  // replaced, so that the record is always written.
  return record.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

RunRecord ReadJsonRecord(std::string_view text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw RecordError(std::string("not JSON: ") + e.what());
  } catch (const Json::out_of_range& e) {
    // A number beyond a double (1e999) is no value kvrate can take.
    throw RecordError("a number out of range: " + WithoutPrefix(e));
  } catch (const Json::exception& e) {
    throw RecordError("not JSON kvrate reads: " + WithoutPrefix(e));
  }
  try {
    return ReadRunRecord(document);
  } catch (const Json::exception& e) {
    // The reader checks each value's type before it takes it; anything the library still
    // finds is a record that is not one.
    throw RecordError(std::string("not a run record: ") + WithoutPrefix(e));
  }
}

}  // namespace kv::rate
