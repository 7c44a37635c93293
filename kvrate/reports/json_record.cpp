// Writing the run record as JSON.
#include "kvrate/reports/json_record.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "kvrate/reports/record_json.h"
#include "kvrate/statistics/disturbance.h"

namespace kv::rate {

namespace {

using namespace record_json;

// A single-precision rating in its shortest decimal form, so that 16822.4f reads "16822.4"
// and not the double nearest to it.
double ShortFloat(float value) {
  // The shortest form of a float, sign and exponent included, fits well within 32 characters, so
  // the error code of to_chars is not looked at.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double shortest = 0.0;
  // Reading the short text back gives the double nearest to that decimal, which is again written
  // short. The float 16822.4f really holds 16822.400390625, and a direct conversion would put all
  // those digits in the record.
  std::from_chars(text, end, shortest);
  return shortest;
}

// For facts where an empty text means that nothing was found. Fields that are written as they are,
// such as the host name, do not go through here.
Json TextOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

template <class T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

Json OptionsJson(const RunOptions& o) {
  // The processor number has a meaning only when pinning to a given processor, so in the other
  // modes it is null and not a number that looks chosen.
  return {{"repeat", o.repeat},
          {"until_stable", OrNull(o.untilStable)},
          {"max_repeat", o.maxRepeat},
          {"pin", NameOf(kPinNames, o.pin)},
          {"pin_processor", o.pin == PinMode::kProcessor ? Json(o.pinProcessor) : Json()},
          {"copies", o.copies},
          {"all_copies", o.allCopies},
          {"only", NameOf(kOnlyNames, o.only)},
          {"seconds", OrNull(o.seconds)},
          {"strict", o.strict}};
}

// The names under which NameOf writes the reason of a disturbance. A new kind needs a row here,
// and in TestJson a decision whether it belongs to a single copy.
constexpr Named<Disturbance::Kind> kDisturbanceNames[] = {{Disturbance::Kind::kShare, "share"},
                                                          {Disturbance::Kind::kSteal, "steal"},
                                                          {Disturbance::Kind::kLoad, "load"}};

// Shared by a test's summary and its stability, so both intervals have the same keys. The ranks
// are written beside the ends they belong to.
Json IntervalJson(const std::optional<MedianInterval>& interval) {
  if (!interval) return Json();
  return {{"low", interval->low},
          {"high", interval->high},
          {"low_rank", interval->lowRank},
          {"high_rank", interval->highRank},
          {"confidence", interval->confidence}};
}

Json UsageJson(const CopyPass& c) {
  // A pass without usage gives null as a whole, not an object of zeros that would read as
  // measured. Within it, the facts that may be missing one by one are null on their own.
  if (!c.usage) return Json();
  const pc::ChildUsage& u = *c.usage;
  return {{"wall_seconds", u.wallSeconds},
          {"user_seconds", u.userSeconds},
          {"system_seconds", u.systemSeconds},
          {"processor_share", OrNull(ProcessorShare(c))},
          {"voluntary_switches", u.voluntarySwitches},
          {"involuntary_switches", u.involuntarySwitches},
          {"migrations", OrNull(u.migrations)},
          {"processor_at_start", OrNull(u.processorAtStart)},
          {"processor_at_end", OrNull(u.processorAtEnd)}};
}

Json ConditionsJson(const std::optional<PassConditions>& conditions) {
  // Null when the conditions of the pass were not recorded, which differs from a quiet machine
  // with a load of 0.
  if (!conditions) return Json();
  const PassConditions& p = *conditions;
  return {{"load_at_start", OrNull(p.loadAtStart)},
          {"own_load_at_start", OrNull(p.ownLoadAtStart)},
          {"seconds", p.seconds},
          {"steal_percent", OrNull(p.stealPercent)},
          {"steal_processors", p.stealProcessors},
          {"others_busy_processors", OrNull(p.othersBusy)},
          {"other_runs", OrNull(p.otherRuns)}};
}

Json BesideJson(const std::optional<OtherRunsSeen>& beside) {
  if (!beside) return Json();
  // The total over the programs: two runs of one and one of another give 3. The counts by program
  // are written next to it.
  int runs = 0;
  for (const auto& [program, count] : beside->atStart) runs += count;
  return {{"other_runs_at_start", runs},
          {"programs_at_start", beside->atStart},
          {"shared_processors", beside->sharedProcessors}};
}

Json HostJson(const HostFacts& h) {
  // Stays null when the load before the run is not known; the key "load_before" is written in
  // either case.
  Json load;
  if (h.loadBefore)
    load = {{"one", h.loadBefore->one},
            {"five", h.loadBefore->five},
            {"fifteen", h.loadBefore->fifteen}};
  // A count of online processors of 0 or less means unknown and becomes null. The kernel and
  // hypervisor objects are always written, with null inside the latter for the texts that are
  // empty.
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
            {"dmi_product", TextOrNull(h.hypervisor.dmiProduct)}}},
          {"emulated_on", TextOrNull(h.emulatedOn)}};
}

Json BuildJson(const BuildFacts& b) {
  Json programs = Json::array();
  for (const ProgramBuild& p : b.programs)
    programs.push_back({{"program", p.program}, {"flags", p.flags}});
  return {{"compiler", b.compiler},
          {"architecture", TextOrNull(b.architecture)},
          {"programs", programs}};
}

Json SummaryJson(const Summary& s) {
  // The summary holds one flag per rating, and the record lists the numbers of the flagged ones,
  // counted from 1 to match "rating" in TestJson: flags no, yes, no, yes become [2, 4].
  Json outliers = Json::array();
  for (size_t i = 0; i < s.outliers.size(); ++i)
    if (s.outliers[i]) outliers.push_back(i + 1);
  const Json interval = IntervalJson(s.interval);
  return {{"count", s.count},     {"median", s.median},   {"minimum", s.minimum},
          {"maximum", s.maximum}, {"mean", s.mean},       {"cv", OrNull(s.variation)},
          {"mad", s.mad},         {"outliers", outliers}, {"interval", interval}};
}

Json TestJson(const TestRecord& t, int usable) {
  // Null for a test without a summary. The loop below reads summary->outliers[i] unchecked, so a
  // test with ratings must have a summary with a flag for each of them.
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
                        {"processor", OrNull(c.processor)},
                        {"usage", UsageJson(c)}});
    Json disturbances = Json::array();
    // Goes with the number of usable processors into DisturbanceText, whose wording depends on
    // more than the disturbance itself.
    const int copyCount = static_cast<int>(r.copies.size());
    // Only a low share belongs to one copy; for steal and load the copy is null. The text is
    // written beside the numbers, so a reader can show the reason without composing it.
    for (const Disturbance& d : r.disturbances)
      disturbances.push_back({{"reason", NameOf(kDisturbanceNames, d.kind)},
                              {"copy", d.kind == Disturbance::Kind::kShare ? Json(d.copy) : Json()},
                              {"value", d.value},
                              {"limit", d.limit},
                              {"text", DisturbanceText(d, usable, copyCount)}});
    ratings.push_back({{"rating", i + 1},
                       {"mips", ShortFloat(r.mips)},
                       {"outlier", summary->outliers[i]},
                       {"copies", copies},
                       {"conditions", ConditionsJson(r.conditions)},
                       {"disturbed", !r.disturbances.empty()},
                       {"disturbances", disturbances}});
  }
  // Null unless the test is marked as missing. The reason is a fixed name for programs to match,
  // the text is the sentence for people.
  Json missing;
  if (t.missing)
    missing = {{"reason", NameOf(kAbsenceNames, t.missing->why)},
               {"detail", TextOrNull(t.missing->detail)},
               {"text", Explain(t.test, *t.missing)}};
  // Set only when the record holds a stability result. "reached" must be read with the target, as
  // ratings are recorded whether or not the target was met.
  Json stability;
  if (t.stability)
    stability = {{"target_percent", t.stability->targetPercent},
                 {"reached", t.stability->reached},
                 {"half_width_percent", OrNull(t.stability->halfWidthPercent)},
                 {"rule", t.stability->sequential ? "sequential" : "fixed"},
                 {"looks", t.stability->looks},
                 {"coverage", t.stability->coverage},
                 {"interval", IntervalJson(t.stability->interval)}};
  Json earlier;
  if (t.earlierRuns)
    earlier = {{"runs", t.earlierRuns->runs},
               {"center", t.earlierRuns->center},
               {"spread", OrNull(t.earlierRuns->spread)}};
  // The object has the same keys for a test that did not run: its ratings are then [] and its
  // summary null.
  return {{"name", TestName(t.test)},
          {"program", TextOrNull(t.program)},
          {"missing", missing},
          {"summary", summary ? SummaryJson(*summary) : Json()},
          {"stability", stability},
          {"earlier_runs", earlier},
          {"disturbed_passes", DisturbedCount(t)},
          {"ratings", ratings}};
}

}  // namespace

// Puts the whole record together from the helpers above, in the order in which the keys are
// listed. Both tests are written, also when the options asked for one, and the final line end
// makes the output a complete text line.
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
      {"labels", run.labels},
      {"beside", BesideJson(run.beside)},
      {"tests",
       {{"velo16", TestJson(run.velo16, static_cast<int>(run.host.usableProcessors.size()))},
        {"velo32", TestJson(run.velo32, static_cast<int>(run.host.usableProcessors.size()))}}}};
  // A text that is not UTF-8 (a host name, a program's message) has its stray bytes
  // replaced, so that the record is always written.
  return record.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace kv::rate
