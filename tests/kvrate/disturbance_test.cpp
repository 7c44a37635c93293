// Which passes are disturbed, on fixed passes: each of the three reasons at its limit and
// past it, several at once, and nothing judged where nothing is known.
#include "kvrate/statistics/disturbance.h"

#include <gtest/gtest.h>

namespace {

using namespace kv::rate;
using Kind = Disturbance::Kind;

Rating PassOf(double share, std::optional<double> steal, std::optional<double> load,
              double ownLoad = 0.0) {
  CopyPass c;
  c.copy = 1;
  pc::ChildUsage u;
  u.wallSeconds = 2.0;
  u.userSeconds = share * 2.0;
  c.usage = u;
  Rating r;
  r.copies = {c};
  PassConditions p;
  p.stealPercent = steal;
  p.loadAtStart = load;
  if (load) p.ownLoadAtStart = ownLoad;
  r.conditions = p;
  return r;
}

struct Case {
  const char* name;
  Rating rating;
  std::vector<Kind> kinds;
};

class Disturbances : public ::testing::TestWithParam<Case> {};

// On 8 usable processors with one copy the load may be up to 7.
TEST_P(Disturbances, AreJudgedByShareStealAndLoad) {
  std::vector<Kind> kinds;
  for (const Disturbance& d : DisturbancesOf(GetParam().rating, 8, 1)) kinds.push_back(d.kind);
  EXPECT_EQ(kinds, GetParam().kinds);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Disturbance, Disturbances, ::testing::Values(
    Case{"Quiet", PassOf(0.999, 0.0, 0.5), {}},
    Case{"ShareAtItsLimit", PassOf(0.95, 0.0, 0.5), {}},
    Case{"ShareBelow", PassOf(0.9499, 0.0, 0.5), {Kind::kShare}},
    Case{"StealAtItsLimit", PassOf(1.0, 2.0, 0.5), {}},
    Case{"StealAbove", PassOf(1.0, 2.01, 0.5), {Kind::kSteal}},
    Case{"LoadAtItsLimit", PassOf(1.0, 0.0, 7.0), {}},
    Case{"LoadAbove", PassOf(1.0, 0.0, 7.01), {Kind::kLoad}},
    Case{"KvratesOwnLoadIsLeftOut", PassOf(1.0, 0.0, 7.9, 1.0), {}},
    Case{"All", PassOf(0.5, 9.0, 99.0), {Kind::kShare, Kind::kSteal, Kind::kLoad}},
    Case{"NothingKnown", Rating{{CopyPass{}}, 1.0f, std::nullopt, {}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Disturbance, EachCopyIsJudgedAndTheReasonsAreWorded) {
  Rating r = PassOf(0.6, 3.25, 15.5, 1.0);
  CopyPass second = r.copies[0];
  second.copy = 2;
  second.usage->userSeconds = 2.0;
  r.copies.push_back(second);
  // Two copies of 15 usable processors: the load may be up to 13; 14.5 is not kvrate's.
  const std::vector<Disturbance> found = DisturbancesOf(r, 15, 2);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].copy, 1);
  EXPECT_EQ(DisturbanceText(found[0], 15, 2), "copy 1 had 60.0% of a processor");
  EXPECT_EQ(DisturbanceText(found[1], 15, 2), "steal 3.2% of the processors' time");
  EXPECT_EQ(DisturbanceText(found[2], 15, 2),
            "load 14.50 besides kvrate's at its start, above 13 (15 usable processors less 2 "
            "copies)");
  // Where the usable processors are unknown no load is judged.
  EXPECT_EQ(DisturbancesOf(r, 0, 2).size(), 2u);
}

}  // namespace
