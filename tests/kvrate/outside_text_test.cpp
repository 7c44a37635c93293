// Text from outside kvrate (a host name, a test program's message) that is not UTF-8 or holds
// control characters: made UTF-8 in JSON, CSV, the history and the text report, and shown
// escaped where a terminal would obey it.
#include <gtest/gtest.h>

#include <string>

#include "kvrate/history/history.h"
#include "kvrate/reports/csv_record.h"
#include "kvrate/reports/json_record.h"
#include "kvrate/reports/text_format.h"
#include "kvrate/reports/text_report.h"
#include "tests/kvrate/sample_run.h"
#include "tests/programs/program_probe.h"

namespace {

using namespace kvrate_test;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Filled by position in the table below: the name, the input, then the three expected results in
// the order valid, printable, shown.
struct TextCase {
  const char* name;
  // The text, and what ValidUtf8, Printable and Shown (a path's bytes kept, as escapes) make
  // of it.
  std::string text, valid, printable, shown;
};

TEST(OutsideText, StrayBytesAreReplacedOrShownAndControlCharactersEscaped) {
  // Where a hex escape is followed by text starting with a hex digit, the literal is split in two.
  // Otherwise the escape would take in the 31 of 31m as further digits.
  const TextCase cases[] = {
      {"plain", "bench7", "bench7", "bench7", "bench7"},
      {"utf-8 kept", "b\xC3\xA9nch \xE2\x94\x80 \xF0\x9F\x98\x80",
       "b\xC3\xA9nch \xE2\x94\x80 \xF0\x9F\x98\x80", "b\xC3\xA9nch \xE2\x94\x80 \xF0\x9F\x98\x80",
       "b\xC3\xA9nch \xE2\x94\x80 \xF0\x9F\x98\x80"},
      {"latin-1 byte", "b\xE9nch", "b" + kReplacement + "nch", "b" + kReplacement + "nch",
       "b\\xe9nch"},
      {"lone 0xFF", "\xFF", kReplacement, kReplacement, "\\xff"},
      {"cut short", "ab\xE2\x94", "ab" + kReplacement + kReplacement,
       "ab" + kReplacement + kReplacement, "ab\\xe2\\x94"},
      {"overlong slash", "\xC0\xAF", kReplacement + kReplacement, kReplacement + kReplacement,
       "\\xc0\\xaf"},
      {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement,
       kReplacement + kReplacement + kReplacement, "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80",
       kReplacement + kReplacement + kReplacement + kReplacement,
       kReplacement + kReplacement + kReplacement + kReplacement, "\\xf4\\x90\\x80\\x80"},
      {"escape sequence", "\x1b[2J\x1b]0;owned\x07", "\x1b[2J\x1b]0;owned\x07",
       "\\x1b[2J\\x1b]0;owned\\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"tab, DEL and C1 CSI",
       "a\tb\x7f\xC2\x9B"
       "31m",
       "a\tb\x7f\xC2\x9B"
       "31m",
       "a\\x09b\\x7f\\u009b31m", "a\\x09b\\x7f\\u009b31m"},
      {"a line end in a path", "/tmp/a\nb.db", "/tmp/a\nb.db", "/tmp/a\\x0ab.db",
       "/tmp/a\\x0ab.db"},
  };
  for (const TextCase& c : cases) {
    // Adds the row's name to each failure message, since the loop runs all rows within one test.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidUtf8(c.text), c.valid);
    EXPECT_EQ(Printable(c.text), c.printable);
    EXPECT_EQ(Shown(c.text), c.shown);
    // Text is UTF-8 exactly when ValidUtf8 has nothing to change. The escape sequence row
    // therefore counts as UTF-8, although Printable alters it.
    EXPECT_EQ(IsUtf8(c.text), c.valid == c.text);
  }
}

// A run whose host name has a Latin-1 byte and whose program warned with a stray byte and an
// escape sequence.
RunRecord OutsideRun() {
  RunRecord run = SampleRun();
  // The record holds this name in two places, and both get the stray byte.
  run.host.hostName = run.host.kernel.nodeName = "b\xE9nch7";
  run.host.processorModel = "Intel\xFF\x1b[31m";
  run.velo16.ratings[0].copies[0].warning = "KV1.EXE: warning \xFF\x1b[2J";
  return run;
}

TEST(OutsideText, AHostNameOrWarningNotUtf8IsWrittenInEveryReport) {
  const RunRecord run = OutsideRun();
  // Writing and reading back shows that the JSON can be parsed again. Only the stray byte is lost;
  // the escape character comes back unchanged, as data.
  const RunRecord back = ReadJsonRecord(JsonRecord(run));
  EXPECT_EQ(back.host.hostName, "b" + kReplacement + "nch7");
  EXPECT_EQ(back.velo16.ratings[0].copies[0].warning,
            "KV1.EXE: warning " + kReplacement + "\x1b[2J");
  // The commas on both sides make sure that the name is a whole field of the record.
  EXPECT_NE(CsvRecord(run).find(",b" + kReplacement + "nch7,"), std::string::npos);
  EXPECT_EQ(ValidUtf8(CsvRecord(run)), CsvRecord(run));

  const std::string report = TextReport(run, false);
  EXPECT_EQ(ValidUtf8(report), report);
  // Searches the whole report, so one raw escape character from the processor model or the warning
  // is enough to fail.
  EXPECT_EQ(report.find('\x1b'), std::string::npos) << report;
  EXPECT_NE(report.find("  host name      b" + kReplacement + "nch7\n"), std::string::npos);
  EXPECT_NE(report.find("  processor      Intel" + kReplacement + "\\x1b[31m\n"),
            std::string::npos);
  EXPECT_NE(report.find("kv1.exe warned: KV1.EXE: warning " + kReplacement + "\\x1b[2J\n"),
            std::string::npos)
      << report;
}

TEST(OutsideText, AHostNameNotUtf8IsRecordedInTheHistory) {
  kv::probe::ScratchDir dir;
  // Declared after the scratch folder, so it is destroyed first, before the folder object.
  History history = OpenHistory(dir.File("history.db"), HistoryUse::kRecord);
  EXPECT_EQ(history.Record(OutsideRun()), 1);
  const std::vector<StoredRun> runs = history.List();
  // Stops the test when the list is empty, as the next line reads its first element.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].run.host.hostName, "b" + kReplacement + "nch7");
  // The stored form of the name, with U+FFFD in it, is what finds the run again.
  EXPECT_EQ(history.List({"b" + kReplacement + "nch7", std::nullopt}).size(), 1u);
}

}  // namespace
