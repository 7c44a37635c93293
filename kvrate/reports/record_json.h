// The JSON type of the run record and the names of its enumerations: one table for the
// writer and the reader both.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

#include "kvrate/record/run_record.h"

namespace kv::rate::record_json {

using Json = nlohmann::ordered_json;

// The name of each value of an enumeration in the record, the one table both ways use.
template <class E>
struct Named {
  E value;
  const char* name;
};

inline constexpr Named<PinMode> kPinNames[] = {
    {PinMode::kNone, "none"}, {PinMode::kProcessor, "processor"}, {PinMode::kAuto, "auto"}};
inline constexpr Named<OnlyTest> kOnlyNames[] = {
    {OnlyTest::kBoth, "both"}, {OnlyTest::kVelo16, "16"}, {OnlyTest::kVelo32, "32"}};
inline constexpr Named<Absence> kAbsenceNames[] = {{Absence::kNotAsked, "not-asked"},
                                                   {Absence::kBelow80386, "below-80386"},
                                                   {Absence::kCannotStart, "cannot-start"}};

template <class E, size_t N>
inline const char* NameOf(const Named<E> (&names)[N], E value) {
  for (const Named<E>& n : names)
    if (n.value == value) return n.name;
  return names[0].name;
}

}  // namespace kv::rate::record_json
