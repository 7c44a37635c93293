// A run's ratings and their spread in the Prometheus text exposition format, as the node
// exporter's textfile collector reads it: gauges with # HELP and # TYPE lines and no host
// label, which the collector adds.
#pragma once

#include <filesystem>
#include <string>

#include "kvrate/record/run_record.h"

namespace kv::rate {

// For each test kirvello_velo16_mips (the median) and kirvello_velo16_min_mips, _max_mips,
// _cv_ratio, _interval_low_mips, _interval_high_mips, _ratings and _disturbed_passes, those
// it has; the same for velo32; kirvello_run_timestamp_seconds, kirvello_run_duration_seconds,
// kirvello_build_info{version="..."} and kirvello_host_info{cpu_model=...,kernel=...,
// version=...}. RecordError for a start time not in the record's form.
std::string PromText(const RunRecord& run);

// A label value with its backslashes, double quotes and line ends escaped.
std::string PromLabelValue(const std::string& text);

// Writes PromText(run) to path by way of a temporary file in the same folder, renamed into
// place, readable by every user; FileError when it cannot.
void WritePromFile(const std::filesystem::path& path, const RunRecord& run);

}  // namespace kv::rate
