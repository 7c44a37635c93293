// The ratings of a run as CSV (--csv): a header and one row per rating, and with copies one
// row per copy's pass, each row complete with the schema, the run and the host.
#pragma once

#include <string>

#include "kvrate/record/run_record.h"

namespace kv::rate {

std::string CsvRecord(const RunRecord& run);

// A field quoted as CSV needs it: in double quotes, quotes doubled, when it holds a comma,
// a quote or a line end; bytes that are not UTF-8 replaced by U+FFFD.
std::string CsvField(const std::string& text);

}  // namespace kv::rate
