// The run record as JSON: the fields a reader finds, the round trip through the reader, and
// the files the reader refuses.
#include "kvrate/reports/json_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/kvrate/sample_run.h"

namespace {

using namespace kvrate_test;
using Json = nlohmann::json;

// Parses the written text and looks at the result through a const document. There operator[] can
// only look up, so it cannot insert a null for a key that was never written, and the is_null
// checks below see only nulls that the record itself holds.
TEST(JsonRecord, SampleRunHasEveryFieldItDocuments) {
  const std::string text = JsonRecord(SampleRun());
  // The record ends in a newline.
  ASSERT_EQ(text.back(), '\n');
  const Json j = Json::parse(text);
  EXPECT_EQ(j["schema"], 2);
  EXPECT_EQ(j["program"], "kvrate");
  EXPECT_EQ(j["version"], "1.00.12");
  EXPECT_EQ(j["started"], "2024-05-01T12:00:00Z");
  EXPECT_EQ(j["wall_seconds"], 71.4);
  EXPECT_EQ(j["cpu_class"], 4);
  EXPECT_EQ(j["cpu_name"], "i486");

  // Options that were not set are written as null, not left out, so a reader finds the same keys
  // in each case checked here. Labels differ: a run without any has an empty object, not null.
  const Json& o = j["options"];
  EXPECT_EQ(o["repeat"], 6);
  EXPECT_TRUE(o["until_stable"].is_null());
  EXPECT_EQ(o["pin"], "auto");
  EXPECT_TRUE(o["pin_processor"].is_null());
  EXPECT_EQ(o["copies"], 1);
  EXPECT_EQ(o["only"], "both");
  EXPECT_TRUE(o["seconds"].is_null());
  EXPECT_EQ(o["strict"], false);
  EXPECT_EQ(j["labels"], Json::object());

  const Json& h = j["host"];
  EXPECT_EQ(h["host_name"], "bench7");
  EXPECT_EQ(h["processor_model"], "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(h["online_processors"], 8);
  // Arrays compare element by element, so the order matters too. Five of the eight online
  // processors are usable, and the described one, 2, is among them.
  EXPECT_EQ(h["usable_processors"], Json::parse("[0, 1, 2, 3, 6]"));
  EXPECT_EQ(h["described_processor"], 2);
  EXPECT_EQ(h["frequency_mhz"], 3192.0);
  EXPECT_EQ(h["max_frequency_mhz"], 4600.0);
  EXPECT_EQ(h["governor"], "performance");
  EXPECT_EQ(h["kernel"]["release"], "6.1.0-18-amd64");
  EXPECT_EQ(h["kernel"]["machine"], "x86_64");
  EXPECT_EQ(h["load_before"]["one"], 0.52);
  EXPECT_EQ(h["load_before"]["fifteen"], 0.59);
  EXPECT_EQ(h["hypervisor"]["detected"], false);
  EXPECT_TRUE(h["hypervisor"]["type"].is_null());
  EXPECT_EQ(h["hypervisor"]["dmi_product"], "OptiPlex 7060");

  EXPECT_EQ(j["build"]["compiler"], "GNU 12.2.0");
  // The programs are an array, so their order is part of what is checked: kv34.exe is third.
  EXPECT_EQ(j["build"]["programs"][2]["program"], "kv34.exe");

  const Json& t = j["tests"]["velo16"];
  EXPECT_EQ(t["name"], "VELO*16");
  EXPECT_EQ(t["program"], "kv1.exe");
  EXPECT_TRUE(t["missing"].is_null());
  EXPECT_TRUE(t["stability"].is_null());
  const Json& s = t["summary"];
  EXPECT_EQ(s["count"], 6);
  // Ratings are single precision and are widened before the arithmetic, so the expected value is
  // made from float literals. The double 16822.4 is a different number from double{16822.4f}. Of
  // six sorted ratings the median is the mean of the third and fourth, here about 16851.45.
  EXPECT_DOUBLE_EQ(s["median"].get<double>(), (double{16822.4f} + double{16880.5f}) / 2);
  EXPECT_DOUBLE_EQ(s["minimum"].get<double>(), double{16750.0f});
  EXPECT_DOUBLE_EQ(s["maximum"].get<double>(), double{18900.0f});
  EXPECT_TRUE(s["cv"].is_number());
  EXPECT_TRUE(s["mad"].is_number());
  // Outliers are named by rating number, counted from 1, so 5 is the element at index 4 below, the
  // one rated 18900.
  EXPECT_EQ(s["outliers"], Json::parse("[5]"));
  EXPECT_EQ(s["interval"]["low_rank"], 1);
  EXPECT_EQ(s["interval"]["high_rank"], 6);
  // The interval runs from the lowest to the highest of six ratings. It misses the true median
  // only if all six fall on one side of it, which has a chance of 2 / 64, so the confidence is 1 -
  // 0.03125 = 0.96875.
  EXPECT_DOUBLE_EQ(s["interval"]["confidence"].get<double>(), 0.96875);

  // An assertion that stops the test, because the lines below index into this array.
  ASSERT_EQ(t["ratings"].size(), 6u);
  const Json& fifth = t["ratings"][4];
  EXPECT_EQ(fifth["rating"], 5);
  EXPECT_EQ(fifth["outlier"], true);
  EXPECT_EQ(t["ratings"][0]["outlier"], false);
  const Json& pass = t["ratings"][0]["copies"][0];
  EXPECT_EQ(pass["copy"], 1);
  EXPECT_EQ(pass["program"], "kv1.exe");
  EXPECT_EQ(pass["loops"], 88000000);
  // MIPS times 1757 gives the rate, and loops over the rate give the time: 16822.4 * 1757 is about
  // 29556957 per second, and 88000000 loops at that rate take about 2.98 s.
  EXPECT_DOUBLE_EQ(pass["dhrystones_per_second"].get<double>(), double{16822.4f} * 1757.0);
  EXPECT_DOUBLE_EQ(pass["seconds"].get<double>(), 88000000 / (double{16822.4f} * 1757.0));
  EXPECT_TRUE(pass["warning"].is_null());
  EXPECT_EQ(pass["processor"], 2);
  // This run carries neither usage nor conditions. Both are written as null, while the verdict
  // drawn from them is still written in full: not disturbed, an empty list and a count of 0.
  EXPECT_TRUE(pass["usage"].is_null());
  EXPECT_TRUE(t["ratings"][0]["conditions"].is_null());
  EXPECT_EQ(t["ratings"][0]["disturbed"], false);
  EXPECT_EQ(t["ratings"][0]["disturbances"], Json::array());
  EXPECT_EQ(t["disturbed_passes"], 0);
  // A single-precision rating is written in its shortest form, not as the double nearest it.
  EXPECT_NE(text.find("\"mips\": 16822.4,"), std::string::npos) << text;
}

TEST(JsonRecord, UsageConditionsDisturbancesAndLabelsAreWrittenWithEachPass) {
  RunRecord run = SampleRunWithUsage();
  // A label may have an empty value. It must come out as "" and not be dropped or turned into
  // null.
  run.labels = {{"branch", "main"}, {"nightly", ""}};
  run.options.strict = true;
  const Json j = Json::parse(JsonRecord(run));
  EXPECT_EQ(j["labels"], Json::parse(R"({"branch": "main", "nightly": ""})"));
  EXPECT_EQ(j["options"]["strict"], true);
  const Json& third = j["tests"]["velo16"]["ratings"][2];
  const Json& usage = third["copies"][0]["usage"];
  EXPECT_EQ(usage["wall_seconds"], 3.0);
  EXPECT_EQ(usage["user_seconds"], 1.5);
  EXPECT_EQ(usage["system_seconds"], 0.004);
  // The share is user plus system time over wall time: (1.5 + 0.004) / 3.0 is about 0.501. That is
  // below the limit of 0.95, which gives the "share" disturbance and its 50.1% further down.
  EXPECT_DOUBLE_EQ(usage["processor_share"].get<double>(), 1.504 / 3.0);
  EXPECT_EQ(usage["voluntary_switches"], 2);
  EXPECT_EQ(usage["involuntary_switches"], 12);
  EXPECT_EQ(usage["migrations"], 0);
  EXPECT_EQ(usage["processor_at_start"], 2);
  EXPECT_EQ(usage["processor_at_end"], 2);
  const Json& conditions = third["conditions"];
  EXPECT_EQ(conditions["load_at_start"], 1.25);
  EXPECT_EQ(conditions["own_load_at_start"], 1.0);
  EXPECT_EQ(conditions["seconds"], 3.01);
  EXPECT_EQ(conditions["steal_percent"], 0.5);
  EXPECT_EQ(conditions["steal_processors"], Json::parse("[2]"));
  EXPECT_EQ(conditions["others_busy_processors"], 0.25);
  EXPECT_EQ(third["disturbed"], true);
  ASSERT_EQ(third["disturbances"].size(), 1u);
  EXPECT_EQ(third["disturbances"][0]["reason"], "share");
  EXPECT_EQ(third["disturbances"][0]["copy"], 1);
  EXPECT_EQ(third["disturbances"][0]["limit"], 0.95);
  EXPECT_EQ(third["disturbances"][0]["text"], "copy 1 had 50.1% of a processor");
  EXPECT_EQ(j["tests"]["velo16"]["disturbed_passes"], 1);
  // A load disturbance concerns the whole rating and no single copy, so its copy is null. Here the
  // value is above its limit, 9.5 against 4.0, where a share disturbs by falling below its own.
  const Json& load = j["tests"]["velo32"]["ratings"][3]["disturbances"][0];
  EXPECT_EQ(load["reason"], "load");
  EXPECT_TRUE(load["copy"].is_null());
  EXPECT_EQ(load["value"], 9.5);
  EXPECT_EQ(load["limit"], 4.0);
  // The changed labels and the strict option must survive the reader as well, along with usage,
  // conditions and disturbances.
  EXPECT_EQ(ReadJsonRecord(JsonRecord(run)), run);
}

// Makes an older record by writing a current one and erasing the newer fields, so a field added to
// the current schema must be erased here too for the text to stay a true schema 1 record.
TEST(JsonRecord, ASchema1RecordIsReadWithNothingOfWhatSchema2Adds) {
  // As an older kvrate wrote it: no labels, no usage, no conditions, stability by the fixed
  // 95% interval.
  RunRecord run = SampleRunWithUsage();
  run.options.untilStable = 12.5;
  run.options.maxRepeat = 6;
  // Both tests need a stability before the record is written: the loop below erases keys inside
  // it, and erasing a key from a JSON null throws.
  Conclude(run.velo16, 12.5, 6);
  Conclude(run.velo32, 12.5, 6);
  Json j = Json::parse(JsonRecord(run));
  j["schema"] = 1;
  j.erase("labels");
  j["options"].erase("strict");
  for (const char* test : {"velo16", "velo32"}) {
    // A reference, like r below, so that the erasures change j itself and not a copy of it.
    Json& t = j["tests"][test];
    t.erase("disturbed_passes");
    for (const char* field : {"rule", "looks", "coverage", "interval"}) t["stability"].erase(field);
    for (Json& r : t["ratings"]) {
      for (const char* field : {"conditions", "disturbed", "disturbances"}) r.erase(field);
      r["copies"][0].erase("usage");
    }
  }
  const RunRecord read = ReadJsonRecord(j.dump());
  // The schema read is kept as it stood in the file, not raised to the current one.
  EXPECT_EQ(read.schema, 1);
  EXPECT_TRUE(read.labels.empty());
  // The third pass is the one that was disturbed in the run written above, so it shows best that
  // nothing of its usage or conditions is left.
  EXPECT_FALSE(read.velo16.ratings[2].copies[0].usage);
  EXPECT_FALSE(read.velo16.ratings[2].conditions);
  EXPECT_EQ(DisturbedCount(read.velo16), 0) << "nothing to judge a schema-1 pass by";
  ASSERT_TRUE(read.velo16.stability);
  // With no rule in the file, the stability is taken as one by the fixed interval, not by
  // sequential looks.
  EXPECT_FALSE(read.velo16.stability->sequential);
  // Its interval, ratings 1 to 6 (16750 to 18900 about 16851.45), is +12.16%: within 12.5%.
  EXPECT_TRUE(read.velo16.stability->reached);
  // The statistics rest on the ratings alone, which both schemas carry, so they match the original
  // run exactly.
  EXPECT_EQ(read.velo16.summary, run.velo16.summary);
  EXPECT_EQ(RatingMips(read.velo32), RatingMips(run.velo32));
}

// A test that did not run keeps its place in the document with a reason, and a stability target
// that was missed is still written with its figures.
TEST(JsonRecord, MissingTestAndStabilityAreWrittenWithTheirReasons) {
  RunRecord run = SampleRun();
  run.options.untilStable = 2.5;
  run.options.maxRepeat = 6;
  Conclude(run.velo16, 2.5, 6);
  run.velo32 = Blank(TestId::kVelo32);
  run.velo32.program = "kv34.exe";
  run.velo32.missing = Missing{Absence::kCannotStart, "exec format error"};
  const Json j = Json::parse(JsonRecord(run));
  const Json& missing = j["tests"]["velo32"]["missing"];
  EXPECT_EQ(missing["reason"], "cannot-start");
  EXPECT_EQ(missing["detail"], "exec format error");
  // The text joins the sentence for the reason with the detail, so a reader need not know the
  // reason codes.
  EXPECT_EQ(missing["text"], "the 32-bit program cannot start on this host: exec format error");
  // With no ratings there are no statistics to give, so the summary is null, not a set of zeros.
  // The ratings remain an array, an empty one, so that a reader can loop over them without a
  // special case.
  EXPECT_TRUE(j["tests"]["velo32"]["summary"].is_null());
  EXPECT_EQ(j["tests"]["velo32"]["ratings"], Json::array());
  // Median 16851.45, interval up to 18900: the wider side is 12.16%, far from 2.5%.
  const Json& stability = j["tests"]["velo16"]["stability"];
  EXPECT_EQ(stability["target_percent"], 2.5);
  EXPECT_EQ(stability["reached"], false);
  EXPECT_NEAR(stability["half_width_percent"].get<double>(), 12.16, 0.01);
  // With at most 6 ratings the one look, after the sixth, is at 95%.
  EXPECT_EQ(stability["rule"], "sequential");
  EXPECT_EQ(stability["looks"], 1);
  EXPECT_EQ(stability["coverage"], 0.95);
  // Six is the smallest count whose full range covers 95%: five ratings give 1 - 2 / 32 = 93.75%,
  // six give 96.875%. Ranks 2 to 5 of six would cover only about 78%, so the interval has to be 1
  // to 6.
  EXPECT_EQ(stability["interval"]["low_rank"], 1);
  EXPECT_EQ(stability["interval"]["high_rank"], 6);
}

// One case of the round trip. The name becomes part of the test's name, so it must be unique and
// made of letters and digits. The run is made by a plain function pointer, which the lambdas below
// can convert to only because they capture nothing.
struct RoundTrip {
  const char* name;
  RunRecord (*make)();
};

class JsonRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Compares the records and then their texts. The second comparison also shows that writing a
// record that was read gives the same bytes again, whatever the equality of records looks at.
TEST_P(JsonRoundTrip, ReadsBackTheRecordItWrote) {
  const RunRecord run = GetParam().make();
  const RunRecord read = ReadJsonRecord(JsonRecord(run));
  EXPECT_EQ(read, run);
  EXPECT_EQ(JsonRecord(read), JsonRecord(run));
}

// Each case sets fields that the plain sample leaves unset or at one value, so a new optional
// field needs a case here that fills it.
INSTANTIATE_TEST_SUITE_P(
    JsonRecord, JsonRoundTrip,
    ::testing::Values(
        RoundTrip{"Sample", SampleRun},
        RoundTrip{"ArmProgramsUnderAnEmulator",
                  [] {
                    RunRecord run = SampleRun();
                    run.host.processorModel = "Cortex-A55 + Cortex-A76";
                    run.host.emulatedOn = "x86_64";
                    run.build.architecture = "arm64";
                    return run;
                  }},
        RoundTrip{"CopiesWarningAndPinnedProcessor",
                  [] {
                    RunRecord run = SampleRun();
                    run.options.pin = PinMode::kNone;
                    run.options.copies = 2;
                    run.options.seconds = 0.5;
                    // The quotes and the comma inside the warning have to be escaped on writing
                    // and restored on reading.
                    CopyPass first = Pass("kv1.exe", 8400.123f, 4400000, 1);
                    first.warning = "a pass of 0.49 s, \"rough\"";
                    run.velo16.ratings = {RatingOf({first, Pass("kv1.exe", 8350.77f, 4400000, 2)})};
                    // The ratings were replaced, so the summary must be worked out again. The
                    // reader computes its own from the ratings, here one of 8400.123 + 8350.77
                    // MIPS, and a summary left from the old six would make the records differ.
                    Conclude(run.velo16, std::nullopt);
                    return run;
                  }},
        RoundTrip{"UntilStableWithPin",
                  [] {
                    RunRecord run = SampleRun();
                    run.options.untilStable = 2.0;
                    run.options.maxRepeat = 12;
                    run.options.pin = PinMode::kProcessor;
                    run.options.pinProcessor = 3;
                    // The target and maximum are the same as in the options, so that the record
                    // agrees with itself when it is read back.
                    Conclude(run.velo16, 2.0, 12);
                    Conclude(run.velo32, 2.0, 12);
                    // One test has all three figures for its earlier runs and the other lacks the
                    // last, so both the value and its absence make the round trip.
                    run.velo16.earlierRuns = EarlierRuns{4, 16100.5, 0.0625};
                    run.velo32.earlierRuns = EarlierRuns{1, 15000.0, std::nullopt};
                    return run;
                  }},
        RoundTrip{"UsageConditionsAndLabels",
                  [] {
                    RunRecord run = SampleRunWithUsage();
                    run.labels = {{"commit", "4f2a1c0"}};
                    return run;
                  }},
        RoundTrip{"MissingVelo32AndUnknownHost",
                  [] {
                    RunRecord run = SampleRun();
                    run.options.only = OnlyTest::kVelo16;
                    run.velo32 = Blank(TestId::kVelo32);
                    // An absence with an empty detail, which must come back as it was.
                    run.velo32.missing = Missing{Absence::kNotAsked, ""};
                    // Clears every host fact, then sets just the two names. What is unknown must
                    // come back as unknown, not as a zero or a text found in its place.
                    run.host = HostFacts{};
                    run.host.hostName = "bench7";
                    run.host.kernel.nodeName = "bench7";
                    return run;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The sample's JSON with one change made to the parsed document.
std::string Edited(void (*edit)(Json&)) {
  // The edit works on a parsed document, so it can only make changes that such a document can
  // hold. A repeated key or a number too large for a double cannot be made this way; the cases for
  // those change the text with a regex instead.
  Json j = Json::parse(JsonRecord(SampleRun()));
  edit(j);
  // The dump is compact, unlike the text kvrate writes, so these cases also show that the reader
  // does not depend on the layout.
  return j.dump();
}

TEST(JsonRecord, ReaderRecomputesTheStatisticsFromTheRatings) {
  // A summary edited by hand changes nothing: the figures come from the ratings.
  const RunRecord summaryEdited =
      ReadJsonRecord(Edited([](Json& j) { j["tests"]["velo16"]["summary"]["median"] = 1.0; }));
  // The summary in the text had a median of 1.0, yet the one read equals the untouched sample's.
  EXPECT_EQ(summaryEdited.velo16.summary, SampleRun().velo16.summary);
  // A rating edited with its copy moves the median: 16750, 16811.7, 16822.4, 16880.5,
  // 16901.2 and 10000 sort to a median of (16811.7 + 16822.4) / 2.
  const RunRecord ratingEdited = ReadJsonRecord(Edited([](Json& j) {
    // All three figures must change together, because the reader checks that a rating is the sum
    // of its copies and that each copy's MIPS is its rate over 1757: 10000 * 1757 = 17570000.
    j["tests"]["velo16"]["ratings"][4]["mips"] = 10000.0;
    j["tests"]["velo16"]["ratings"][4]["copies"][0]["mips"] = 10000.0;
    j["tests"]["velo16"]["ratings"][4]["copies"][0]["dhrystones_per_second"] = 17570000.0;
  }));
  EXPECT_DOUBLE_EQ(ratingEdited.velo16.summary->median, (double{16811.7f} + double{16822.4f}) / 2);
}

// One text the reader must refuse. The message is a part of the expected error, not necessarily
// the whole of it.
struct Refusal {
  const char* name;
  std::string text;
  const char* message;
};

class JsonRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(JsonRefusals, NameWhatIsWrong) {
  try {
    // Only RecordError is caught below. An exception of the JSON library that got past the reader
    // would therefore fail the test, as would a text that is read without complaint.
    ReadJsonRecord(GetParam().text);
    FAIL() << "read without an error";
  } catch (const RecordError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// Most messages give the path of the field at fault. Indexes in a path count from 0, so ratings[2]
// is the third rating, unlike the rating numbers in the record, which count from 1.
INSTANTIATE_TEST_SUITE_P(
    JsonRecord, JsonRefusals,
    ::testing::Values(
        Refusal{"NotJson", "{\"schema\": 1,", "not JSON: it ends before the record does"},
        Refusal{"NotJsonWhere", "{\n  \"schema\": 1,\n  \"program\": kvrate\n}",
                "not JSON: it goes wrong at line 3, column 14"},
        Refusal{"Empty", " \n", "not JSON: it is empty"},
        Refusal{"NotAnObject", "[1, 2]", "the record is not an object"},
        Refusal{"NewerSchema", Edited([](Json& j) { j["schema"] = 3; }),
                "schema 3 is not one of the schemas 1 to 2 that this kvrate reads"},
        Refusal{"OtherProgram", Edited([](Json& j) { j["program"] = "other"; }),
                "program is not kvrate"},
        Refusal{"MissingField", Edited([](Json& j) {
                  j["tests"]["velo16"]["ratings"][2]["copies"][0].erase("loops");
                }),
                "tests.velo16.ratings[2].copies[0].loops is missing"},
        Refusal{"WrongType", Edited([](Json& j) { j["host"]["usable_processors"] = "0-3"; }),
                "host.usable_processors is not an array"},
        Refusal{"FractionalLoops", Edited([](Json& j) {
                  j["tests"]["velo32"]["ratings"][0]["copies"][0]["loops"] = 1.5;
                }),
                "tests.velo32.ratings[0].copies[0].loops is not an integer"},
        Refusal{"UnknownPin", Edited([](Json& j) { j["options"]["pin"] = "sometimes"; }),
                "options.pin has an unknown value \"sometimes\""},
        Refusal{"RatingNotTheSumOfItsCopies",
                Edited([](Json& j) { j["tests"]["velo16"]["ratings"][0]["mips"] = 1.0; }),
                "tests.velo16.ratings[0].mips is not the sum of its copies' MIPS"},
        Refusal{"TestsSwapped",
                Edited([](Json& j) { std::swap(j["tests"]["velo16"], j["tests"]["velo32"]); }),
                "tests.velo16.name is not VELO*16"},
        // Numbers no kvrate writes, each refused for what it is, never past the reader.
        Refusal{"NumberBeyondADouble",
                std::regex_replace(JsonRecord(SampleRun()), std::regex("\"mips\": 16822.4"),
                                   "\"mips\": 1e999", std::regex_constants::format_first_only),
                "a number out of range: number overflow parsing '1e999'"},
        Refusal{"IntegerBeyondInt64", Edited([](Json& j) {
                  // The JSON library holds this value as an unsigned 64-bit integer, so it parses
                  // without error. The reader has to check the range itself before it stores the
                  // count as a signed one.
                  j["tests"]["velo16"]["ratings"][0]["copies"][0]["loops"] = UINT64_MAX;
                }),
                "tests.velo16.ratings[0].copies[0].loops is out of range"},
        Refusal{"NegativeLoops", Edited([](Json& j) {
                  j["tests"]["velo16"]["ratings"][0]["copies"][0]["loops"] = -1;
                }),
                "tests.velo16.ratings[0].copies[0].loops is below 0"},
        Refusal{"RateNoMachineReaches", Edited([](Json& j) {
                  // The rate no longer fits the copy's MIPS either, so the message expected here
                  // also fixes the order: the range is checked before the two are compared.
                  j["tests"]["velo16"]["ratings"][0]["copies"][0]["dhrystones_per_second"] = 1e13;
                }),
                "tests.velo16.ratings[0].copies[0].dhrystones_per_second is out of range (above "
                "0 and below 1e+12)"},
        Refusal{"MipsBeyondASingle", Edited([](Json& j) {
                  // A finite double, but far above the largest single, about 3.4e38, so it must be
                  // refused before it is narrowed.
                  j["tests"]["velo16"]["ratings"][0]["copies"][0]["mips"] = 1e300;
                }),
                "tests.velo16.ratings[0].copies[0].mips is out of range"},
        Refusal{"CopyMipsNotItsRate", Edited([](Json& j) {
                  // The rating changes with its copy, so that their sum still agrees and only the
                  // rate, still about 29556957 where 20000 MIPS would need 35140000, is left to
                  // object to.
                  j["tests"]["velo16"]["ratings"][0]["copies"][0]["mips"] = 20000.0;
                  j["tests"]["velo16"]["ratings"][0]["mips"] = 20000.0;
                }),
                "tests.velo16.ratings[0].copies[0].mips is not its dhrystones_per_second / 1757"},
        Refusal{"MoreRatingsThanKvrateMakes", Edited([](Json& j) {
                  // Grows the array to 1001, the first size over the limit; 1000 ratings would
                  // still be within it.
                  Json& ratings = j["tests"]["velo16"]["ratings"];
                  while (ratings.size() <= 1000) ratings.push_back(ratings[0]);
                }),
                "tests.velo16.ratings holds 1001 ratings, more than the 1000 kvrate makes"},
        Refusal{"MoreCopiesThanKvrateRuns", Edited([](Json& j) {
                  // Stops at 1025 copies, one over the limit. Their sum is then far from the
                  // rating's MIPS, yet the count is what must be reported.
                  Json& copies = j["tests"]["velo16"]["ratings"][0]["copies"];
                  while (copies.size() <= 1024) copies.push_back(copies[0]);
                }),
                "tests.velo16.ratings[0].copies holds more than the 1024 copies kvrate runs"},
        Refusal{"CpuClassBeyondTheProbes", Edited([](Json& j) { j["cpu_class"] = 9; }),
                "cpu_class is out of range (0 to 4)"},
        // A key given twice, which a reader could take either way: the first or the last.
        Refusal{"KeyGivenTwice",
                std::regex_replace(JsonRecord(SampleRun()), std::regex("\"schema\": 2,"),
                                   "\"schema\": 2, \"schema\": 1,",
                                   std::regex_constants::format_first_only),
                "schema is given twice, which kvrate never writes"},
        Refusal{"KeyGivenTwiceWithinARating",
                std::regex_replace(JsonRecord(SampleRun()), std::regex("\"mips\": 16822.4"),
                                   "\"mips\": 16822.4, \"mips\": 99999.9",
                                   std::regex_constants::format_first_only),
                "tests.velo16.ratings[].mips is given twice, which kvrate never writes"},
        Refusal{"LabelGivenTwice",
                std::regex_replace(JsonRecord(SampleRun()), std::regex("\"labels\": \\{\\}"),
                                   "\"labels\": {\"a\": \"1\", \"a\": \"2\"}",
                                   std::regex_constants::format_first_only),
                "labels.a is given twice, which kvrate never writes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
