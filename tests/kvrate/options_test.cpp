// kvrate's command line: accepted options, refused ones with their messages, the checks
// against the host, --help with the exit statuses.
#include "kvrate/cli/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "kvrate/record/exit_status.h"

namespace {

using namespace kv::rate;
using Args = std::vector<std::string>;

// An empty argument list is a valid command line and asks for a run, not for help. The other tests
// of this suite start from these defaults, since a row with one option leaves the rest as they are
// here.
TEST(Options, NoneGiveOneRatingOfEachTestAsText) {
  const CommandLine line = ParseCommandLine(Args{});
  EXPECT_EQ(line.action, CommandLine::Action::kRun);
  // Comparing with RunOptions{} catches a parser that alters a default. It can't catch a changed
  // default, because both sides would change together, so the next two lines state the numbers
  // themselves.
  EXPECT_EQ(line.run, RunOptions{});
  EXPECT_EQ(line.run.repeat, 1);
  EXPECT_EQ(line.run.maxRepeat, 40);
  EXPECT_EQ(line.format, OutputFormat::kText);
  EXPECT_FALSE(line.quiet);
  EXPECT_EQ(line.programs, "");
}

// One row of the table below. The values are given by position, so the order of the fields matters
// to each row.
struct Accepted {
  // GoogleTest makes this the end of the test's name, so it must be unique within the table and
  // hold only letters, digits and underscores.
  const char* name;
  Args args;
  // A predicate instead of a whole expected CommandLine: a row checks just the fields it mentions,
  // and an unexpected change in another field goes unnoticed by it.
  std::function<bool(const CommandLine&)> holds;
};

// Adds nothing to the base class; it ties the parameter type to a suite name that TEST_P and the
// instantiation can share.
class AcceptedOptions : public ::testing::TestWithParam<Accepted> {};

// Runs once for each row. An OptionError thrown by the parser isn't caught here, so GoogleTest
// reports it as a failure of that row. When the predicate is false, the output tells no field
// values, and the row's name is the clue to what broke.
TEST_P(AcceptedOptions, SetWhatTheyName) {
  EXPECT_TRUE(GetParam().holds(ParseCommandLine(GetParam().args)));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Options, AcceptedOptions, ::testing::Values(
    Accepted{"Repeat", {"--repeat", "10"}, [](auto& l) { return l.run.repeat == 10; }},
    Accepted{"RepeatShortAndJoined", {"-r3"}, [](auto& l) { return l.run.repeat == 3; }},
    Accepted{"RepeatWithEquals", {"--repeat=1000"}, [](auto& l) { return l.run.repeat == 1000; }},
    Accepted{"UntilStable", {"--until-stable", "2.5", "--max-repeat", "30"},
             [](auto& l) { return l.run.untilStable == 2.5 && l.run.maxRepeat == 30; }},
    Accepted{"UntilStablePassesLastASecond", {"--until-stable", "2"},
             [](auto& l) { return l.run.seconds == 1.0 && l.run.maxRepeat == 40; }},
    Accepted{"UntilStableWithItsOwnSeconds", {"--until-stable", "2", "--seconds", "3"},
             [](auto& l) { return l.run.seconds == 3.0; }},
    Accepted{"PinAuto", {"--pin", "auto"}, [](auto& l) { return l.run.pin == PinMode::kAuto; }},
    Accepted{"PinProcessor", {"-p", "3"},
             [](auto& l) { return l.run.pin == PinMode::kProcessor && l.run.pinProcessor == 3; }},
    Accepted{"CopiesAll", {"--copies", "all"},
             [](auto& l) { return l.run.allCopies && l.run.copies == 1; }},
    Accepted{"CopiesPinnedAuto", {"-c", "4", "--pin", "auto"},
             [](auto& l) { return l.run.copies == 4 && !l.run.allCopies; }},
    Accepted{"Only32", {"--only", "32"}, [](auto& l) { return l.run.only == OnlyTest::kVelo32; }},
    Accepted{"Seconds", {"-s", "0.5"}, [](auto& l) { return l.run.seconds == 0.5; }},
    Accepted{"Json", {"--json"}, [](auto& l) { return l.format == OutputFormat::kJson; }},
    Accepted{"Csv", {"--csv"}, [](auto& l) { return l.format == OutputFormat::kCsv; }},
    Accepted{"Quiet", {"-q"}, [](auto& l) { return l.quiet; }},
    Accepted{"Programs", {"--programs", "/opt/kv"}, [](auto& l) { return l.programs == "/opt/kv"; }},
    Accepted{"Help", {"--repeat", "2", "-h"},
             [](auto& l) { return l.action == CommandLine::Action::kHelp; }},
    Accepted{"Version", {"--version"},
             [](auto& l) { return l.action == CommandLine::Action::kVersion; }},
    Accepted{"RunWithItsHistory", {"--db", "/x/h.db", "--baseline", "last", "--fail-below", "2.5",
                                   "--prom", "/var/lib/kirvello.prom"},
             [](auto& l) {
               // The word last must parse to exactly a default-made RunRef, so changing the
               // defaults of RunRef changes what this row and the compare rows expect.
               return l.action == CommandLine::Action::kRun && l.db == "/x/h.db" &&
                      l.baseline == std::vector<RunRef>{RunRef{}} && l.failBelow == 2.5 &&
                      l.prom == "/var/lib/kirvello.prom" && !l.noHistory;
             }},
    Accepted{"NoHistoryWithABaselineFile", {"--no-history", "--baseline", "base.json"},
             [](auto& l) {
               // The whole reference is compared, not just the file name: a file leaves the id at
               // 0, the count at 1 and the label match empty.
               return l.noHistory && l.baseline == std::vector<RunRef>{
                                         RunRef{RunRef::Kind::kFile, 0, "base.json", 1, {}}};
             }},
    Accepted{"History", {"history"},
             [](auto& l) { return l.action == CommandLine::Action::kHistory && !l.last; }},
    Accepted{"HistoryWithItsOptions",
             {"history", "--host", "bench7", "--last", "5", "--json", "--db", "h.db"},
             [](auto& l) {
               // Here --last fills the command line's own optional field, which the History row
               // expects to be unset without the option. It is separate from the run reference
               // last, which is a value of --baseline or an argument of compare.
               return l.action == CommandLine::Action::kHistory && l.host == "bench7" &&
                      l.last == 5 && l.format == OutputFormat::kJson && l.db == "h.db";
             }},
    Accepted{"HistoryAfterItsOptions", {"--last", "3", "history"},
             [](auto& l) { return l.action == CommandLine::Action::kHistory && l.last == 3; }},
    Accepted{"CompareIdAndLast", {"compare", "12", "last"},
             [](auto& l) {
               // The digits 12 become an id, while last becomes the default reference. A is a
               // single RunRef and B a vector, even when only one run is given for it.
               return l.action == CommandLine::Action::kCompare &&
                      l.compareA == RunRef{RunRef::Kind::kId, 12, "", 1, {}} &&
                      l.compareB == std::vector<RunRef>{RunRef{}};
             }},
    Accepted{"CompareFiles", {"compare", "a.json", "./12", "--fail-below", "5"},
             [](auto& l) {
               // A bare 12 would be an id, as in the row CompareIdAndLast; the leading ./ makes it
               // a file. The path is kept as written, so the expected text still has its ./ in
               // front.
               return l.compareA == RunRef{RunRef::Kind::kFile, 0, "a.json", 1, {}} &&
                      l.compareB == std::vector<RunRef>{RunRef{RunRef::Kind::kFile, 0, "./12", 1, {}}} &&
                      l.failBelow == 5.0;
             }},
    Accepted{"CompareAfterDoubleDash", {"compare", "--", "-a.json", "b.json"},
             [](auto& l) { return l.compareA == RunRef{RunRef::Kind::kFile, 0, "-a.json", 1, {}}; }},
    Accepted{"CompareWithABaselineOfSeveralRuns",
             {"compare", "--json", "--fail-below", "5", "--run-spread", "8", "last", "last:5", "b.json"},
             [](auto& l) {
               // The first run named is A and the others are B, in order. Of last, last:5 and
               // b.json, the first goes to A, so B has two entries. The reference last:5 stays one
               // entry with a count of 5 and isn't spread into five.
               return l.compareB.size() == 2u && l.compareB[0].count == 5 &&
                      l.format == OutputFormat::kJson && l.runSpread == 8.0;
             }},
    Accepted{"BaselinesOfTheLastRunsAndOfALabel",
             {"--baseline", "last:10", "--baseline", "label:branch=main",
              "--baseline", "last:3:label:commit=4f2a=1"},
             [](auto& l) {
               // Each --baseline adds one reference, in the order given. A label without last:N
               // has a count of 1. The key ends at the first equals sign, so commit=4f2a=1 gives
               // the key commit and the value 4f2a=1.
               return l.baseline == std::vector<RunRef>{
                   RunRef{RunRef::Kind::kLast, 0, "", 10, {}},
                   RunRef{RunRef::Kind::kLast, 0, "", 1, LabelMatch{"branch", "main"}},
                   RunRef{RunRef::Kind::kLast, 0, "", 3, LabelMatch{"commit", "4f2a=1"}}};
             }},
    Accepted{"StrictAndLabels", {"--strict", "--label", "branch=main", "--label", "nightly"},
             [](auto& l) {
               // A --label without an equals sign is a key with an empty value, so nightly is
               // accepted here. The label: form of --baseline is stricter and refuses a key alone,
               // as the row LabelWithoutValue shows.
               return l.run.strict &&
                      l.labels == Labels{{"branch", "main"}, {"nightly", ""}};
             }},
    Accepted{"RelativeProgramsAreMadeAbsolute", {"--programs", "."},
             [](auto& l) { return l.programs == std::filesystem::current_path().string(); }},
    Accepted{"RelativeProgramsBelowTheCurrentFolder", {"--programs", "bin/"},
             [](auto& l) {
               // The result has no slash at its end although the argument has one: with /work as
               // the current folder, bin/ becomes /work/bin. The comparison is of text, so a slash
               // left over would fail it.
               return l.programs == (std::filesystem::current_path() / "bin").string();
             }},
    Accepted{"HelpOfACommand", {"compare", "--help"},
             [](auto& l) { return l.action == CommandLine::Action::kHelp; }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct Refused {
  // Becomes the end of the test's name, under the same limits as in Accepted.
  const char* name;
  Args args;
  // The full text of the error, compared exactly. A new wording or a new range limit in the parser
  // therefore needs the same change in each row that quotes it.
  const char* message;
};

// A second fixture is needed because a fixture has one parameter type. Both tables can use the
// prefix Options, since the fixture's name is part of the full suite name and keeps them apart.
class RefusedOptions : public ::testing::TestWithParam<Refused> {};

// Only an OptionError counts as a refusal. An exception of another type passes the handler by and
// fails the test, so a row can't succeed through an unrelated error.
TEST_P(RefusedOptions, SayWhatWentWrong) {
  try {
    ParseCommandLine(GetParam().args);
    // Reached only when the parser returned normally, which for these rows is the failure; without
    // this line a wrongly accepted command line would pass unseen.
    FAIL() << "accepted";
  } catch (const OptionError& e) {
    // The conversion to std::string makes this compare the characters; two plain C strings would
    // be compared by address.
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Options, RefusedOptions, ::testing::Values(
    Refused{"UnknownLong", {"--frobnicate"}, "unknown option --frobnicate (kvrate --help lists them)"},
    Refused{"UnknownShort", {"-x"}, "unknown option -x (kvrate --help lists them)"},
    Refused{"NoValue", {"--repeat"}, "option --repeat needs a value"},
    Refused{"NoValueShort", {"-c"}, "option --copies needs a value"},
    Refused{"RepeatZero", {"--repeat", "0"}, "--repeat must be from 1 to 1000, not 0"},
    Refused{"RepeatTooMany", {"--repeat", "1001"}, "--repeat must be from 1 to 1000, not 1001"},
    Refused{"RepeatNotANumber", {"--repeat", "10x"}, "--repeat takes a whole number, not '10x'"},
    Refused{"CopiesZero", {"--copies", "0"}, "--copies must be from 1 to 1024, not 0"},
    Refused{"CopiesNegative", {"-c", "-2"}, "--copies must be from 1 to 1024, not -2"},
    Refused{"UntilStableZero", {"--until-stable", "0"},
            "--until-stable must be above 0 and at most 100, not 0"},
    Refused{"UntilStableNan", {"--until-stable", "nan"}, "--until-stable takes a number, not 'nan'"},
    Refused{"MaxRepeatTooFewForAnInterval", {"--until-stable", "2", "--max-repeat", "5"},
            "--max-repeat must be from 6 to 1000, not 5"},
    Refused{"MaxRepeatAlone", {"--max-repeat", "10"}, "--max-repeat goes with --until-stable"},
    Refused{"RepeatAndUntilStable", {"-r", "3", "-u", "2"},
            "--repeat and --until-stable do not go together"},
    Refused{"OnlyOther", {"--only", "64"}, "--only takes 16 or 32, not '64'"},
    Refused{"SecondsTooShort", {"--seconds", "0.05"}, "--seconds must be from 0.1 to 3600, not 0.05"},
    Refused{"PinNotANumber", {"--pin", "first"}, "--pin takes a whole number, not 'first'"},
    Refused{"PinOneProcessorForCopies", {"--pin", "3", "--copies", "2"},
            "--pin 3 binds one copy; --pin auto gives each copy a processor of its own"},
    Refused{"JsonAndCsv", {"--json", "--csv"}, "--json and --csv do not go together"},
    Refused{"QuietJson", {"--quiet", "--json"}, "--quiet does not go with --json or --csv"},
    Refused{"EmptyPrograms", {"--programs="}, "--programs takes a folder"},
    Refused{"Argument", {"--repeat", "2", "extra"}, "unexpected argument 'extra'"},
    Refused{"UnknownCommand", {"histroy"}, "unexpected argument 'histroy'"},
    Refused{"HistoryArgument", {"history", "extra"}, "unexpected argument 'extra'"},
    Refused{"CompareOneRun", {"compare", "3"},
            "kvrate compare takes a run A and its baseline B, one run or more (an id, last, "
            "last:N, label:KEY=VALUE or a JSON file)"},
    Refused{"CompareLastRunsAsA", {"compare", "last:3", "1"},
            "kvrate compare: A is one run, not last:3"},
    Refused{"LastOfNoRuns", {"--baseline", "last:0"}, "--baseline last:0: last:N takes 1 to 1000 runs"},
    Refused{"LastNotACount", {"--baseline", "last:x"}, "--baseline last:x: last:N takes a count of runs"},
    Refused{"LastThenNoLabel", {"--baseline", "last:2:branch=main"},
            "--baseline last:2:branch=main: after last:N comes label:KEY=VALUE"},
    Refused{"LabelWithoutValue", {"--baseline", "label:branch"},
            "--baseline label:branch: label: takes KEY=VALUE"},
    Refused{"LabelWithoutKey", {"--label", "=main"}, "--label =main: the label has no key"},
    Refused{"LabelTwice", {"--label", "a=1", "--label", "a=2"}, "--label a is given twice"},
    Refused{"LabelWithALineEnd", {"--label", "a=1\n2"},
            "--label takes printable text, not a control character"},
    Refused{"LabelWithAC1Control", {"--label", "a=\xC2\x9B" "2J"},
            "--label takes printable text, not a control character"},
    Refused{"LabelNotUtf8", {"--label", "host=caf\xE9"},
            "--label takes UTF-8 text, which host=caf\\xe9 is not"},
    Refused{"BaselineLabelNotUtf8", {"--baseline", "last:2:label:host=caf\xE9"},
            "--baseline label: takes UTF-8 text, which host=caf\\xe9 is not"},
    Refused{"RunSpreadWithoutFailBelow", {"--baseline", "last", "--run-spread", "5"},
            "--run-spread goes with --fail-below"},
    Refused{"RunSpreadZero", {"compare", "--fail-below", "5", "--run-spread", "0", "1", "2"},
            "--run-spread must be above 0 and at most 100, not 0"},
    Refused{"StrictWithHistory", {"history", "--strict"}, "--strict does not go with kvrate history"},
    Refused{"CompareHugeId", {"compare", "99999999999999999999", "1"},
            "kvrate compare 99999999999999999999: no run has such an id"},
    Refused{"RepeatWithHistory", {"history", "--repeat", "3"},
            "--repeat does not go with kvrate history"},
    Refused{"NoHistoryWithHistory", {"history", "--no-history"},
            "--no-history does not go with kvrate history"},
    Refused{"CsvWithCompare", {"compare", "--csv", "1", "2"},
            "--csv does not go with kvrate compare"},
    Refused{"HostOnARun", {"--host", "bench7"}, "--host goes with kvrate history"},
    Refused{"LastZero", {"history", "--last", "0"}, "--last must be from 1 to 1000000, not 0"},
    Refused{"EmptyHost", {"history", "--host="}, "--host takes a host name"},
    Refused{"FailBelowWithoutBaseline", {"--fail-below", "5"},
            "--fail-below goes with --baseline A (or kvrate compare A B)"},
    Refused{"FailBelowTooMuch", {"compare", "--fail-below", "101", "1", "2"},
            "--fail-below must be from 0 to 100, not 101"},
    Refused{"DbAndNoHistory", {"--db", "x.db", "--no-history"},
            "--db and --no-history do not go together"},
    Refused{"NoHistoryBaselineFromIt", {"--no-history", "--baseline", "4"},
            "--baseline takes a JSON file with --no-history, which leaves the history out"},
    Refused{"EmptyBaseline", {"--baseline="}, "--baseline takes a run: an id, last, or a JSON file"},
    Refused{"EmptyDb", {"--db", ""}, "--db takes a file"},
    Refused{"EmptyProm", {"--prom="}, "--prom takes a file"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Options, AreCheckedAgainstTheProcessorsOfTheHost) {
  // The gap in the numbers is deliberate test data: five processors, of which the highest is 6. A
  // check against the count would refuse 6 and accept 4, while the right check, by membership,
  // does the opposite. Both numbers are tried below.
  HostFacts host;
  host.usableProcessors = {0, 1, 2, 3, 6};
  RunOptions pinned = ParseCommandLine(Args{"--pin", "6"}).run;
  EXPECT_NO_THROW(ResolveForHost(pinned, host));
  // Parsing alone leaves copies at 1 and sets allCopies, as the row CopiesAll shows.
  // ResolveForHost then writes the number of usable processors, here 5, into the same options.
  // With --pin auto this is also the largest number of copies that fits.
  RunOptions all = ParseCommandLine(Args{"--copies", "all", "--pin", "auto"}).run;
  ResolveForHost(all, host);
  EXPECT_EQ(all.copies, 5);

  // Gives the message of a refusal, or the word accepted. Parsing stays outside the try block, so
  // that an error of the parser fails the test and isn't mistaken for a refusal by ResolveForHost.
  const auto refusal = [&](const Args& args) -> std::string {
    RunOptions options = ParseCommandLine(args).run;
    try {
      ResolveForHost(options, host);
    } catch (const OptionError& e) {
      return e.what();
    }
    return "accepted";
  };
  // The message lists the usable processors with neighbours folded into ranges: 0, 1, 2, 3 and 6
  // are written 0-3,6.
  EXPECT_EQ(refusal({"--pin", "4"}), "--pin 4: no such processor for kvrate (it may use 0-3,6)");
  // Six copies are one more than the five processors, the smallest number that --pin auto must
  // refuse.
  EXPECT_EQ(refusal({"--pin", "auto", "--copies", "6"}),
            "--pin auto needs a processor per copy: 6 copies, processors 0-3,6");
  EXPECT_EQ(refusal({"--copies", "6"}), "accepted") << "copies may share processors unpinned";
}

// The help text is written for people, so this searches it for pieces instead of comparing it
// whole. A new option needs its own entry in the list, as nothing here derives the list from the
// parser.
TEST(Options, HelpListsEveryOptionAndEveryExitStatusInUse) {
  const std::string help = HelpText();
  // Each entry is searched as one plain piece of text, placeholder included. A line break put
  // inside one of these phrases when the help is wrapped again would make the search fail.
  for (const char* option :
       {"--repeat N",
        "--until-stable PCT",
        "--max-repeat N",
        "--pin CPU|auto",
        "--copies N|all",
        "--only 16|32",
        "--seconds S",
        "--json",
        "--csv",
        "--quiet",
        "--programs DIR",
        "--db PATH",
        "--no-history",
        "--baseline A",
        "--fail-below PCT",
        "--run-spread PCT",
        "--strict",
        "--label TEXT",
        "--prom FILE",
        "--help",
        "--version",
        "kvrate history [--host NAME] [--last N] [--json]",
        "kvrate compare [--fail-below PCT] [--run-spread PCT] [--strict] [--json]",
        "prediction bound",
        "no compare --run-programs",
        "Hodges-Lehmann/Moses",
        "Mann-Whitney",
        "normal approximation with tie and continuity correction"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  for (const ExitStatusMeaning& m : ExitStatusMeanings()) {
    char number[16];
    // The code is set to the right in three columns between two pairs of blanks: 0 gives six
    // blanks' worth of margin around it and 130 gives four. Sixteen bytes hold even the longest
    // 32-bit int, since 2 + 11 + 2 characters and the ending null make 16.
    std::snprintf(number, sizeof number, "  %3d  ", Code(m.status));
    // The meaning may be wrapped: its first words follow the number.
    const std::string first = std::string(m.meaning).substr(0, 20);
    // Checks both directions: a status in use must be listed, and one not in use must be absent.
    // Setting inUse without changing the help, or the reverse, fails here.
    EXPECT_EQ(help.find(number + first) != std::string::npos, m.inUse) << number << first;
  }
  size_t start = 0;
  // Walks the text line by line. The line end itself isn't counted, so a first line whose newline
  // is at index 80 has 80 bytes and just passes. Length is in bytes, and text after the last
  // newline isn't measured.
  for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  EXPECT_EQ(VersionText(), "kvrate (Kirvello Lite) " + ThisBuild().version + "\n");
}

TEST(ExitStatus, EachMeaningHasItsOwnCode) {
  std::set<int> codes;
  // A set keeps one copy of equal codes, so two statuses sharing a code leave it smaller than the
  // list and the size check below fails.
  for (const ExitStatusMeaning& m : ExitStatusMeanings()) codes.insert(Code(m.status));
  EXPECT_EQ(codes.size(), ExitStatusMeanings().size());
  // Shells and scripts take 0 as success, so a finished rating must keep this code.
  EXPECT_EQ(Code(ExitStatus::kRated), 0);
  // The shell's code for a program ended by SIGINT, so that scripts see it as an interrupt.
  EXPECT_EQ(Code(ExitStatus::kInterrupted), 128 + 2);
}

}  // namespace
