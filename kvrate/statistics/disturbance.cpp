// The judgement of disturbed passes.
#include "kvrate/statistics/disturbance.h"

#include "kvrate/reports/text_format.h"

namespace kv::rate {

// Reasons add up: every copy short of processor time gives its own entry, followed by steal and
// load. A figure that was not measured gives no entry.
std::vector<Disturbance> DisturbancesOf(const Rating& rating, int usable, int copies) {
  std::vector<Disturbance> found;
  for (const CopyPass& c : rating.copies) {
    const std::optional<double> share = ProcessorShare(c);
    if (share && *share < kLeastProcessorShare)
      found.push_back({Disturbance::Kind::kShare, c.copy, *share, kLeastProcessorShare});
  }
  // The shares come from the copies themselves, so they are judged even when no conditions were
  // recorded.
  if (!rating.conditions) return found;
  const PassConditions& p = *rating.conditions;
  if (p.stealPercent && *p.stealPercent > kMostStealPercent)
    found.push_back({Disturbance::Kind::kSteal, 0, *p.stealPercent, kMostStealPercent});
  // With 16 usable processors and 1 copy the limit is 15: a load of 16.2, of which 0.9 is the
  // program's own, leaves 15.3 and is reported. An unknown own load counts as 0.
  if (p.loadAtStart && usable > 0) {
    const double others = *p.loadAtStart - p.ownLoadAtStart.value_or(0.0);
    const double limit = static_cast<double>(usable - copies);
    if (others > limit) found.push_back({Disturbance::Kind::kLoad, 0, others, limit});
  }
  return found;
}

// Needs the host's processor list filled in first. Each list of reasons is replaced, so judging a
// run again adds no duplicates.
void JudgeDisturbances(RunRecord& run) {
  const int usable = static_cast<int>(run.host.usableProcessors.size());
  for (TestRecord* t : {&run.velo16, &run.velo32})
    for (Rating& r : t->ratings)
      r.disturbances = DisturbancesOf(r, usable, static_cast<int>(r.copies.size()));
}

// Pass the same usable and copies as to DisturbancesOf, or the limit printed will not match the
// subtraction shown after it.
std::string DisturbanceText(const Disturbance& d, int usable, int copies) {
  switch (d.kind) {
    case Disturbance::Kind::kShare:
      return "copy " + std::to_string(d.copy) + " had " + Fixed(d.value * 100.0, 1) +
             "% of a processor";
    case Disturbance::Kind::kSteal:
      return "steal " + Fixed(d.value, 1) + "% of the processors' time";
    case Disturbance::Kind::kLoad:
      break;
  }
  return "load " + Fixed(d.value, 2) + " besides kvrate's at its start, above " +
         Shortest(d.limit) + " (" + std::to_string(usable) + " usable processors less " +
         std::to_string(copies) + (copies == 1 ? " copy)" : " copies)");
}

}  // namespace kv::rate
