// The run record as one JSON object (--json) and back: the reader takes what the writer
// writes, here or on another machine, and recomputes every statistic from the ratings.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "kvrate/record/run_record.h"

namespace kv::rate {

// A text that is not a run record this kvrate can read; what() names the field.
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The record as JSON, indented, with a line end.
std::string JsonRecord(const RunRecord& run);

// The record from JSON; RecordError for malformed JSON, a missing or mistyped field, or a
// schema other than kSchema.
RunRecord ReadJsonRecord(std::string_view text);

}  // namespace kv::rate
