// Reading the run record from JSON: the reader takes what the writer writes, field by field,
// each value checked before it is taken.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "kvrate/reports/json_record.h"
#include "kvrate/reports/record_json.h"
#include "kvrate/statistics/disturbance.h"
#include "passes/passes.h"

namespace kv::rate {

namespace {

using namespace record_json;

// A value of the document with the path that leads to it, for errors that name the field.
class Field {
 public:
  // Keeps a reference to the value but its own copy of the path, so the document must outlive each
  // Field made from it. The root has an empty path.
  Field(const Json& value, std::string path) : value_(value), path_(std::move(path)) {}

  // A step down one level: the child's path is the parent's plus the key, so a missing name in the
  // host's kernel is reported as "host.kernel.name is missing". If this value is no object, the
  // error names this value and not the child. A key that may be absent has to be asked for with
  // Has first.
  Field operator[](const char* key) const {
    const std::string path = path_.empty() ? key : path_ + "." + key;
    if (!value_.is_object()) Fail(path_, "is not an object");
    const auto found = value_.find(key);
    if (found == value_.end()) Fail(path, "is missing");
    return Field(*found, path);
  }

  // A null is a member that is there without a value; a member that is absent has already failed
  // in operator[].
  bool IsNull() const { return value_.is_null(); }
  bool Has(const char* key) const { return value_.is_object() && value_.contains(key); }

  // For objects whose keys are data, such as labels, where the reader cannot ask for each key by
  // name. Pairs come in the document's order.
  std::vector<std::pair<std::string, Field>> Members() const {
    if (!value_.is_object()) Fail(path_, "is not an object");
    std::vector<std::pair<std::string, Field>> members;
    for (auto it = value_.begin(); it != value_.end(); ++it)
      members.emplace_back(it.key(), Field(it.value(), path_ + "." + it.key()));
    return members;
  }

  // Each item's path carries its index from 0, so an error in the second rating reads
  // "tests.velo16.ratings[1]...". An empty array gives an empty vector; a caller that needs an
  // item checks for that itself.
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
  // Null becomes the empty text, but the member must still be there and any other type still
  // fails.
  std::string TextOrEmpty() const { return IsNull() ? "" : Text(); }

  // Integers pass too and are converted, so 3 and 3.0 read alike here, unlike in Integer().
  double Number() const {
    if (!value_.is_number()) Fail(path_, "is not a number");
    return value_.get<double>();
  }
  // A number from low to high.
  double Number(double low, double high) const {
    const double value = Number();
    // Asked as "not inside" rather than "outside", so that a NaN, for which both comparisons are
    // false, would be refused as well.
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

  // Takes only numbers written as integers: 3.0 is a floating-point value to the parser and is
  // refused.
  int64_t Integer() const {
    if (!value_.is_number_integer()) Fail(path_, "is not an integer");
    // The parser keeps non-negative integers as unsigned 64-bit values. One above the signed
    // maximum, such as 9223372036854775808, would turn negative in the conversion below, so it is
    // refused first.
    if (value_.is_number_unsigned() &&
        value_.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      Fail(path_, "is out of range");
    return value_.get<int64_t>();
  }
  // Goes through Int(), so a value too large for an int is refused before it is narrowed and
  // cannot wrap into the range.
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

  // Null gives no value; anything else goes to get, which receives this same Field and so checks
  // type and range with the right path. A member that is absent still fails, since operator[] runs
  // before this.
  template <class T, class Get>
  std::optional<T> Maybe(Get get) const {
    if (IsNull()) return std::nullopt;
    return get(*this);
  }

  // The text must match a name in the table exactly, and there is no fallback value. The names are
  // texts even where they look like numbers: "16" is taken for only, the number 16 is not.
  template <class E, size_t N>
  E OneOf(const Named<E> (&names)[N]) const {
    const std::string text = Text();
    for (const Named<E>& n : names)
      if (text == n.name) return n.value;
    Fail(path_, "has an unknown value \"" + text + "\"");
  }

  // Open to the readers below, so that a rule between several fields is reported with a path in
  // the same form as a wrong type.
  [[noreturn]] void Fail(const std::string& what) const { Fail(path_, what); }
  [[noreturn]] void OutOfRange(double low, double high) const {
    Fail(path_, "is out of range (" + Text(low) + " to " + Text(high) + ")");
  }
  // The shortest text that reads back as the same double: 100.0 gives "100". to_chars writes no
  // terminating zero, so the string is built from the end pointer it returns.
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
  // Only a pin to a given processor has a number to read; with the other modes pin_processor is
  // not looked at and the default stays.
  if (o.pin == PinMode::kProcessor) o.pinProcessor = f["pin_processor"].Int(0, 65535);
  o.copies = f["copies"].Int(1, kMostCopiesPerRating);
  o.allCopies = f["all_copies"].Flag();
  o.only = f["only"].OneOf(kOnlyNames);
  o.seconds = f["seconds"].Maybe<double>([](const Field& v) { return v.Number(0.0, 1e9); });
  // A record without this key keeps the default of RunOptions.
  if (f.Has("strict")) o.strict = f["strict"].Flag();
  return o;
}

// Null for the whole object means no usage at all. Inside a usage only the migrations and the two
// processors may be null; the times and switch counts must be there.
std::optional<pc::ChildUsage> ReadUsage(const Field& f) {
  if (f.IsNull()) return std::nullopt;
  pc::ChildUsage u;
  u.wallSeconds = f["wall_seconds"].Number();
  u.userSeconds = f["user_seconds"].Number();
  u.systemSeconds = f["system_seconds"].Number();
  u.voluntarySwitches = f["voluntary_switches"].Integer();
  u.involuntarySwitches = f["involuntary_switches"].Integer();
  u.migrations = f["migrations"].Maybe<int64_t>([](const Field& v) { return v.Integer(); });
  u.processorAtStart = f["processor_at_start"].Maybe<int>([](const Field& v) { return v.Int(); });
  u.processorAtEnd = f["processor_at_end"].Maybe<int>([](const Field& v) { return v.Int(); });
  return u;
}

std::optional<PassConditions> ReadConditions(const Field& f) {
  if (f.IsNull()) return std::nullopt;
  const auto number = [](const Field& v) { return v.Number(); };
  PassConditions p;
  p.loadAtStart = f["load_at_start"].Maybe<double>(number);
  p.ownLoadAtStart = f["own_load_at_start"].Maybe<double>(number);
  p.seconds = f["seconds"].Number();
  p.stealPercent = f["steal_percent"].Maybe<double>(number);
  for (const Field& c : f["steal_processors"].Items()) p.stealProcessors.push_back(c.Int());
  p.othersBusy = f["others_busy_processors"].Maybe<double>(number);
  // Written since kvrate knows of other runs; an older file has none.
  if (f.Has("other_runs"))
    p.otherRuns = f["other_runs"].Maybe<int>([](const Field& v) { return v.Int(0, 1 << 20); });
  return p;
}

HostFacts ReadHost(const Field& f) {
  HostFacts h;
  h.hostName = f["host_name"].Text();
  h.processorModel = f["processor_model"].TextOrEmpty();
  // A null count becomes 0 here, whereas the optional facts below stay without a value.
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
  // The last value is the host name read above, not a member of the record's kernel object, so
  // host_name has to be read first. The values go in by position: their order matters.
  h.kernel = {kernel["name"].Text(), kernel["release"].Text(), kernel["version"].Text(),
              kernel["machine"].Text(), h.hostName};
  // Either null as a whole or all three averages; a load with one of them missing is refused.
  const Field load = f["load_before"];
  if (!load.IsNull())
    h.loadBefore =
        LoadAverage{load["one"].Number(), load["five"].Number(), load["fifteen"].Number()};
  const Field v = f["hypervisor"];
  h.hypervisor = {v["cpu_flag"].Flag(), v["type"].TextOrEmpty(), v["dmi_vendor"].TextOrEmpty(),
                  v["dmi_product"].TextOrEmpty(), v["detected"].Flag()};
  // Records written before these facts were kept do not have them.
  if (f.Has("emulated_on")) h.emulatedOn = f["emulated_on"].TextOrEmpty();
  return h;
}

// The version comes as an argument because the record keeps it at its top level, beside "build"
// and not inside it.
BuildFacts ReadBuild(const Field& f, std::string version) {
  BuildFacts b;
  b.version = std::move(version);
  b.compiler = f["compiler"].Text();
  if (f.Has("architecture")) b.architecture = f["architecture"].TextOrEmpty();
  for (const Field& p : f["programs"].Items())
    b.programs.push_back({p["program"].Text(), p["flags"].Text()});
  return b;
}

CopyPass ReadCopyPass(const Field& c, int64_t schema) {
  CopyPass pass;
  pass.copy = c["copy"].Int(1, kMostCopiesPerRating);
  pass.program = c["program"].Text();
  pass.loops = c["loops"].Integer();
  // Integer() sets no lower limit, so the sign is checked here; 0 loops pass.
  if (pass.loops < 0) c["loops"].Fail("is below 0");
  pass.dhrystonesPerSecond = c["dhrystones_per_second"].NumberBetween(0.0, passes::kLargestRate);
  pass.seconds = c["seconds"].Number(0.0, std::numeric_limits<double>::max());
  // The range is checked as a double before the cast, since a double beyond the largest float has
  // no defined conversion. The comparison that follows is exact, with no tolerance: a rate of 3514
  // needs a MIPS of 2.
  pass.mips = static_cast<float>(c["mips"].Number(0.0, std::numeric_limits<float>::max()));
  // The rating of a pass is its rate / 1757 in single precision; a file whose MIPS disagree
  // with the rate has been changed.
  if (pass.mips != passes::MipsOf(pass.dhrystonesPerSecond))
    c["mips"].Fail("is not its dhrystones_per_second / 1757");
  pass.warning = c["warning"].TextOrEmpty();
  pass.processor = c["processor"].Maybe<int>([](const Field& v) { return v.Int(0, 65535); });
  // A schema-1 pass is read without looking for usage, which stays empty.
  if (schema >= 2) pass.usage = ReadUsage(c["usage"]);
  return pass;
}

TestRecord ReadTest(const Field& f, TestId test, const RunOptions& options, int64_t schema) {
  TestRecord t;
  t.test = test;
  // The name inside must agree with the key the test was found under, so a record with its two
  // tests exchanged is refused.
  if (f["name"].Text() != TestName(test)) f["name"].Fail("is not " + std::string(TestName(test)));
  t.program = f["program"].TextOrEmpty();
  const Field missing = f["missing"];
  if (!missing.IsNull())
    t.missing = Missing{missing["reason"].OneOf(kAbsenceNames), missing["detail"].TextOrEmpty()};
  const std::vector<Field> ratings = f["ratings"].Items();
  if (ratings.size() > static_cast<size_t>(kMostRatingsPerTest))
    f["ratings"].Fail("holds " + std::to_string(ratings.size()) + " ratings, more than the " +
                      std::to_string(kMostRatingsPerTest) + " kvrate makes of a test");
  // Counted over all ratings of the test: the number of ratings and the copies of each can both be
  // within their limits while their product is not.
  size_t copyPasses = 0;
  for (const Field& r : ratings) {
    const std::vector<Field> copyFields = r["copies"].Items();
    // RatingOf below therefore gets at least one copy.
    if (copyFields.empty()) r["copies"].Fail("is empty");
    if (copyFields.size() > static_cast<size_t>(kMostCopiesPerRating))
      r["copies"].Fail("holds more than the " + std::to_string(kMostCopiesPerRating) +
                       " copies kvrate runs");
    copyPasses += copyFields.size();
    if (copyPasses > static_cast<size_t>(kMostCopyPassesPerTest))
      f["ratings"].Fail("holds more than the " + std::to_string(kMostCopyPassesPerTest) +
                        " copies' passes kvrate makes of a test");
    std::vector<CopyPass> copies;
    for (const Field& c : copyFields) copies.push_back(ReadCopyPass(c, schema));
    // The rating is computed anew from the copies; the file's own sum is only compared with it and
    // never stored.
    Rating rating = RatingOf(std::move(copies));
    // The rating is the sum of its copies; a file whose sum disagrees has been changed.
    if (rating.mips != static_cast<float>(r["mips"].Number(0.0, std::numeric_limits<float>::max())))
      r["mips"].Fail("is not the sum of its copies' MIPS");
    if (schema >= 2) rating.conditions = ReadConditions(r["conditions"]);
    t.ratings.push_back(std::move(rating));
  }
  // A schema-1 run stopped by the fixed 95% interval, and is judged by it.
  Conclude(t, options.untilStable, options.maxRepeat,
           schema >= 2 ? StabilityRule::kSequential : StabilityRule::kFixed);
  // Written by kvrate since it gives them; an older file has none.
  if (f.Has("earlier_runs") && !f["earlier_runs"].IsNull()) {
    // Reached only when the key is there and not null; then runs and center are required, and only
    // the spread may be null.
    const Field e = f["earlier_runs"];
    EarlierRuns earlier;
    earlier.runs = e["runs"].Int(1, std::numeric_limits<int>::max());
    earlier.center = e["center"].NumberBetween(0.0, std::numeric_limits<double>::infinity());
    earlier.spread = e["spread"].Maybe<double>([](const Field& v) { return v.Number(0.0, 1e9); });
    t.earlierRuns = earlier;
  }
  return t;
}

RunRecord ReadRunRecord(const Json& document) {
  const Field root(document, "");
  // Program and schema come first: a JSON file of another kind fails here with a plain reason, and
  // the schema decides which fields the rest of the reader asks for.
  if (root["program"].Text() != "kvrate") Field::Fail("program", "is not kvrate");
  const int64_t schema = root["schema"].Integer();
  if (schema < 1 || schema > kSchema)
    throw RecordError("schema " + std::to_string(schema) + " is not one of the schemas 1 to " +
                      std::to_string(kSchema) + " that this kvrate reads");
  RunRecord run;
  run.schema = static_cast<int>(schema);
  run.started = root["started"].Text();
  run.wallSeconds = root["wall_seconds"].Number(0.0, std::numeric_limits<double>::max());
  run.cpuClass = root["cpu_class"].Int(0, 4);
  run.cpuName = root["cpu_name"].Text();
  // Read before the tests, because ReadTest hands the stopping rule and the most repeats from here
  // to Conclude.
  run.options = ReadOptions(root["options"]);
  run.host = ReadHost(root["host"]);
  run.build = ReadBuild(root["build"], root["version"].Text());
  // Schema 1 is not asked for labels, so its map stays empty; from schema 2 on the object must be
  // there, though it may be empty.
  if (schema >= 2)
    for (const auto& [key, value] : root["labels"].Members()) run.labels[key] = value.Text();
  if (root.Has("beside") && !root["beside"].IsNull()) {
    const Field b = root["beside"];
    OtherRunsSeen seen;
    for (const auto& [program, count] : b["programs_at_start"].Members())
      seen.atStart[program] = count.Int(0, 1 << 20);
    for (const Field& p : b["shared_processors"].Items())
      seen.sharedProcessors.push_back(p.Int(0, 65535));
    run.beside = seen;
  }
  const Field tests = root["tests"];
  run.velo16 = ReadTest(tests["velo16"], TestId::kVelo16, run.options, schema);
  run.velo32 = ReadTest(tests["velo32"], TestId::kVelo32, run.options, schema);
  // Comes last because it works on the whole run, with host, options and both tests filled in.
  JudgeDisturbances(run);
  return run;
}

// What the library says without its "[json.exception.out_of_range.406] ".
std::string WithoutPrefix(const Json::exception& e) {
  const std::string what = e.what();
  const size_t end = what.find("] ");
  // Cuts only when the text opens with a bracket and "] " follows; anything else is returned
  // whole.
  return what.front() == '[' && end != std::string::npos ? what.substr(end + 2) : what;
}

}  // namespace

namespace {

// Where a text that is no JSON goes wrong, in the words of the record's other errors.
std::string NotJsonText(std::string_view text, size_t byte) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "not JSON: it is empty";
  // The parser counts the bytes it read, the one it stopped at included.
  const size_t at = std::min(byte > 0 ? byte - 1 : 0, text.size());
  // At an early end the parser has counted one step past the last byte: for the six bytes {"a":1
  // it reports 7, so at is 6, the size of the text.
  if (at >= text.size()) return "not JSON: it ends before the record does";
  size_t line = 1, column = 1;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;  // a character, not a continuation byte of one
    }
  }
  return "not JSON: it goes wrong at line " + std::to_string(line) + ", column " +
         std::to_string(column);
}

}  // namespace

// Watches the parse for a key given twice in one object, which a JSON reader may take either
// way: kvrate writes each key once, and takes a record only in that one form.
class DuplicateKeys {
 public:
  // Called by the parser for each event, in document order. The stack open_ mirrors the containers
  // not yet closed, and the answer is always true, as false would make the parser drop the value.
  bool Seen(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // Name() is taken before the push, while the parent is still on top, so the new container
        // gets its path from the parent and the key that led to it.
        open_.push_back({event == Event::object_start, {}, Name()});
        break;
      case Event::object_end:
      case Event::array_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case Event::key:
        if (!open_.empty() && open_.back().isObject) {
          key_ = parsed.get<std::string>();
          // insert reports false for a key this object already has. Only the first such path is
          // kept.
          if (!open_.back().keys.insert(key_).second && found_.empty()) found_ = Name();
        }
        break;
      case Event::value:
        break;
    }
    return true;
  }
  // The first key given twice, as a path ("tests.velo16.ratings[].mips"); "" for none.
  const std::string& Found() const { return found_; }

 private:
  // The name of what the parse is at: the open containers' path and the last key.
  std::string Name() const {
    if (open_.empty()) return "";
    const Open& in = open_.back();
    // Items of an array share the name "[]" without an index. For a rating, the names grow from
    // "tests" to "tests.velo16", "tests.velo16.ratings" and "tests.velo16.ratings[]".
    if (!in.isObject) return in.name + "[]";
    return in.name.empty() ? key_ : in.name + "." + key_;
  }
  // One container being parsed. The keys belong to this object alone, so the same key in two
  // ratings is no duplicate.
  struct Open {
    bool isObject;
    std::set<std::string> keys;
    std::string name;
  };
  std::vector<Open> open_;
  std::string key_, found_;
};

RunRecord ReadJsonRecord(std::string_view text) {
  Json document;
  DuplicateKeys duplicates;
  try {
    // The lambda holds duplicates by reference; the parser keeps its own copy of the callback, and
    // what it finds must still reach the object asked below.
    document = Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
      return duplicates.Seen(depth, event, parsed);
    });
  } catch (const Json::parse_error& e) {
    throw RecordError(NotJsonText(text, e.byte));
  } catch (const Json::out_of_range& e) {
    // A number beyond a double (1e999) is no value kvrate can take.
    throw RecordError("a number out of range: " + WithoutPrefix(e));
  } catch (const Json::exception& e) {
    throw RecordError("not JSON kvrate reads: " + WithoutPrefix(e));
  }
  // Has to be known from the parse: the finished document holds a key once and no longer shows
  // that it was given twice.
  if (!duplicates.Found().empty())
    throw RecordError(duplicates.Found() + " is given twice, which kvrate never writes");
  try {
    // A RecordError from the reader is no Json::exception, so it passes the handler below
    // unchanged, with the field's path in it.
    return ReadRunRecord(document);
  } catch (const Json::exception& e) {
    // The reader checks each value's type before it takes it; anything the library still
    // finds is a record that is not one.
    throw RecordError(std::string("not a run record: ") + WithoutPrefix(e));
  }
}

}  // namespace kv::rate
