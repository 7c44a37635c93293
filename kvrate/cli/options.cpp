// Parsing kvrate's command line with getopt_long, and its help.
#include "kvrate/cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>

#include "kvrate/record/exit_status.h"
#include "kvrate/reports/text_format.h"
#include "pc/sys/decimal.h"

namespace kv::rate {

namespace {

// Turns kvrate's arguments into a CommandLine, or throws OptionError with a message for the user.
// ParseCommandLine works in passes: getopt_long reads the options into the line and notes each one
// given, the plain words choose the command, and the options are then checked against that command
// and against each other. ResolveForHost is a later step that needs the host's facts, since the
// text alone cannot tell how many copies "all" means or whether a processor can be used. Options
// without a short letter have codes from 256 up, which no character's code can equal.
enum LongOnly {
  kJson = 256,
  kCsv,
  kPrograms,
  kDb,
  kNoHistory,
  kBaseline,
  kFailBelow,
  kProm,
  kHost,
  kLast,
  kStrict,
  kLabel,
  kRunSpread,
  kWord = 1,  // a word that is no option, in its place among the options
};

// One table serves both getopt_long and the messages: NameOf looks a code up here, and ScanOptions
// reads the name by the index getopt_long returns. An option that also has a letter carries that
// letter as its code, so both spellings reach the same case. The row of nulls ends the table for
// getopt_long.
constexpr option kOptions[] = {
    {"repeat", required_argument, nullptr, 'r'},
    {"until-stable", required_argument, nullptr, 'u'},
    {"max-repeat", required_argument, nullptr, 'm'},
    {"pin", required_argument, nullptr, 'p'},
    {"copies", required_argument, nullptr, 'c'},
    {"only", required_argument, nullptr, 'o'},
    {"seconds", required_argument, nullptr, 's'},
    {"json", no_argument, nullptr, kJson},
    {"csv", no_argument, nullptr, kCsv},
    {"quiet", no_argument, nullptr, 'q'},
    {"programs", required_argument, nullptr, kPrograms},
    {"db", required_argument, nullptr, kDb},
    {"no-history", no_argument, nullptr, kNoHistory},
    {"baseline", required_argument, nullptr, kBaseline},
    {"fail-below", required_argument, nullptr, kFailBelow},
    {"prom", required_argument, nullptr, kProm},
    {"strict", no_argument, nullptr, kStrict},
    {"label", required_argument, nullptr, kLabel},
    {"run-spread", required_argument, nullptr, kRunSpread},
    {"host", required_argument, nullptr, kHost},
    {"last", required_argument, nullptr, kLast},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// '-' keeps the words among the options in their order (also under POSIXLY_CORRECT), so that
// "history" and "compare" may stand before or after the options; ':' reports a missing value.
constexpr const char* kShortOptions = "-:r:u:m:p:c:o:s:qhV";

// The options each action takes; help and version go with every one.
constexpr int kRunOptions[] = {
    'r',       'u', 'm',        'p',       'c',        'o',   's',     kJson,  kCsv,      'q',
    kPrograms, kDb, kNoHistory, kBaseline, kFailBelow, kProm, kStrict, kLabel, kRunSpread};
// --host and --last are the two options that a run does not take; the message for a misplaced
// option of a run in CheckOptionsOfCommand relies on that. A new option must be entered in the
// list of each command that takes it, or it is refused there.
constexpr int kHistoryOptions[] = {kDb, kHost, kLast, kJson};
constexpr int kCompareOptions[] = {kDb, kFailBelow, kRunSpread, kJson, kStrict};

template <size_t N>
bool Takes(const int (&options)[N], int code) {
  return std::find(std::begin(options), std::end(options), code) != std::end(options);
}

// The spelling of an option in messages: its long name.
std::string NameOf(int code) {
  // A short option is named by its long spelling too: -r without a value is reported as --repeat.
  // A letter that is not in the table, as in -x, falls through and is named as it was typed. The
  // row that ends the table has a null name and must be skipped.
  for (const option& o : kOptions)
    if (o.name != nullptr && o.val == code) return std::string("--") + o.name;
  return std::string("-") + static_cast<char>(code);
}

// Refuses an empty value, as in --db= or --db "". For --db and --programs an empty string in the
// line means that the option was not given, so an empty value would otherwise pass unnoticed.
std::string Text(const std::string& option, const char* text, const char* what) {
  if (text[0] == '\0') throw OptionError(option + " takes " + what);
  return text;
}

// The whole text must be the number: from_chars skips no spaces and takes no plus sign, and the
// test of end refuses what follows the digits, as in 12x. A minus sign is read, so -3 gets as far
// as the range and is refused there. Both ends of the range are allowed.
int WholeNumber(const std::string& option, const char* text, int low, int high) {
  const std::string_view value(text);
  int number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size())
    throw OptionError(option + " takes a whole number, not '" + std::string(value) + "'");
  if (number < low || number > high)
    throw OptionError(option + " must be from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not " + std::string(value));
  return number;
}

// Reads a number as WholeNumber does, with a lower end that may be left out of the range. With 0
// to 100, --until-stable (lowIncluded false) refuses 0 and takes 0.5, while --fail-below
// (lowIncluded true) takes 0; 100 is allowed in both.
double Decimal(const std::string& option, const char* text, double low, double high,
               bool lowIncluded) {
  const std::string_view value(text);
  double number = 0.0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // from_chars also reads inf and nan. They are refused here because a nan compares false with
  // both ends and would pass the range test below.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
      !std::isfinite(number))
    throw OptionError(option + " takes a number, not '" + std::string(value) + "'");
  if ((lowIncluded ? number < low : number <= low) || number > high)
    throw OptionError(option + " must be " + (lowIncluded ? "from " : "above ") + Shortest(low) +
                      (lowIncluded ? " to " : " and at most ") + Shortest(high) + ", not " +
                      std::string(value));
  return number;
}

}  // namespace

namespace {

// A label is kept as UTF-8 and found by its bytes: one that is not UTF-8 would be stored
// altered and never found again.
void CheckLabelText(const std::string& option, std::string_view text) {
  // Control characters are looked for first, since their message does not repeat the text; the
  // message for bad UTF-8 shows it through Shown.
  if (HasControl(text))
    throw OptionError(option + " takes printable text, not a control character");
  if (!IsUtf8(text))
    throw OptionError(option + " takes UTF-8 text, which " + Shown(text) + " is not");
}

// The label of a run reference must have an equals sign and a key before it, unlike the label
// given to --label, which may be a bare word. The first equals sign divides the two, so env=a=b
// has the key env and the value a=b. An empty value, as in env=, is allowed.
LabelMatch LabelOf(const std::string& option, const std::string& word, std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0)
    throw OptionError(option + " " + word + ": label: takes KEY=VALUE");
  CheckLabelText(option + " label:", text);
  return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

}  // namespace

// Tells the forms of a run apart by their text alone, from the most specific to the least: label:,
// last, last:N, digits only, and a file for all the rest. Nothing is looked up here, so a missing
// file or an unknown id is not noticed yet. A file whose name has one of the earlier forms needs a
// path: 42 is a run id, ./42 a file.
RunRef ParseRunRef(const std::string& option, const std::string& word) {
  if (word.empty()) throw OptionError(option + " takes a run: an id, last, or a JSON file");
  RunRef ref;
  constexpr std::string_view kLastWord = "last", kLabelWord = "label:";
  const std::string_view w(word);
  if (w.substr(0, kLabelWord.size()) == kLabelWord) {
    // The kind and count keep their defaults, the same that the plain word last returns, so
    // label:env=ci means the last run with that label.
    ref.label = LabelOf(option, word, w.substr(kLabelWord.size()));
    return ref;
  }
  if (w == kLastWord) return ref;
  if (w.substr(0, kLastWord.size() + 1) == "last:") {
    // For last:5:label:env=ci the rest is "5:label:env=ci": the colon at 1 gives the count "5",
    // and after the colon is removed LabelOf gets "env=ci". Without a second colon find gives
    // npos, and substr then takes the whole rest as the count.
    std::string_view rest = w.substr(kLastWord.size() + 1);
    const size_t colon = rest.find(':');
    const std::string_view count = rest.substr(0, colon);
    if (!pc::sys::AllDigits(count))
      throw OptionError(option + " " + word + ": last:N takes a count of runs");
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), ref.count);
    // A count too long for its type sets ec and gets the same message as 0 or a count above the
    // limit.
    if (ec != std::errc() || ref.count < 1 || ref.count > kMostBaselineRuns)
      throw OptionError(option + " " + word + ": last:N takes 1 to " +
                        std::to_string(kMostBaselineRuns) + " runs");
    if (colon != std::string_view::npos) {
      rest.remove_prefix(colon + 1);
      if (rest.substr(0, kLabelWord.size()) != kLabelWord)
        throw OptionError(option + " " + word + ": after last:N comes label:KEY=VALUE");
      ref.label = LabelOf(option, word, rest.substr(kLabelWord.size()));
    }
    return ref;
  }
  if (pc::sys::AllDigits(w)) {
    int64_t id = 0;
    // The text is known to be digits only, so reading can fail only when the number is too large
    // for 64 bits with a sign. The range of ids is not checked further here.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), id);
    if (ec != std::errc()) throw OptionError(option + " " + word + ": no run has such an id");
    return {RunRef::Kind::kId, id, "", 1, std::nullopt};
  }
  return {RunRef::Kind::kFile, 0, word, 1, std::nullopt};
}

// A label of the run itself, for --label. Without an equals sign the whole text is the key and the
// value is empty: nightly gives {"nightly", ""}, and env=ci gives {"env", "ci"}. The text is
// checked before the key, so the message about a missing key repeats only printable UTF-8.
std::pair<std::string, std::string> ParseLabel(const std::string& text) {
  const size_t equals = text.find('=');
  std::pair<std::string, std::string> label{
      text.substr(0, equals), equals == std::string::npos ? "" : text.substr(equals + 1)};
  CheckLabelText("--label", text);
  if (label.first.empty()) throw OptionError("--label " + text + ": the label has no key");
  return label;
}

namespace {

// An option as it was given: its code and the name it was given by.
struct Given {
  // The code is what the checks compare; the name is kept for their messages. Options are noted
  // even when they set a value equal to the default, which the line alone could not show.
  int code;
  std::string name;
};

// The command line as getopt_long reads it: the options taken into a line, each option given,
// and the words that are no options, in their order.
struct Scan {
  CommandLine line;
  std::vector<Given> given;
  std::vector<std::string> plain;
};

// Takes an option of how a run measures (optarg its value) into options; whether code is one.
bool TakeMeasureOption(RunOptions& options, int code, const std::string& name, const char* value) {
  // A repeated option overwrites its earlier value, so the last one counts. Each value is checked
  // against its range as it is read, and a bad one ends the parse even if a later one would
  // replace it.
  switch (code) {
    case 'r':
      options.repeat = WholeNumber(name, value, 1, kMostRatings);
      return true;
    case 'u':
      options.untilStable = Decimal(name, value, 0.0, 100.0, false);
      return true;
    case 'm':
      options.maxRepeat = WholeNumber(name, value, kFewestForInterval, kMostRatings);
      return true;
    case 'p':
      // The word auto must be tried before the number, which would refuse it. The number is
      // checked only for a plausible range here; ResolveForHost checks that kvrate may use that
      // processor.
      if (std::string_view(value) == "auto") {
        options.pin = PinMode::kAuto;
      } else {
        options.pin = PinMode::kProcessor;
        options.pinProcessor = WholeNumber(name, value, 0, 65535);
      }
      return true;
    case 'c':
      // With all, copies is 1 only until ResolveForHost puts the number of usable processors
      // there; code that runs before it must look at allCopies as well. A later -c 4 clears
      // allCopies again.
      options.allCopies = std::string_view(value) == "all";
      options.copies = options.allCopies ? 1 : WholeNumber(name, value, 1, kMostCopies);
      return true;
    case 'o': {
      const std::string_view which(value);
      if (which != "16" && which != "32")
        throw OptionError(name + " takes 16 or 32, not '" + std::string(which) + "'");
      options.only = which == "16" ? OnlyTest::kVelo16 : OnlyTest::kVelo32;
      return true;
    }
    case 's':
      options.seconds = Decimal(name, value, kShortestPass, kLongestPass, true);
      return true;
    case kStrict:
      options.strict = true;
      return true;
  }
  return false;
}

// Takes an option of what kvrate writes and reads (the report, the history, the baseline,
// the labels, the metrics file); whether code is one.
bool TakeRecordOption(CommandLine& line, int code, const std::string& name, const char* value) {
  // The report format holds one value, so of --json and --csv the later one stays in the line;
  // that both were given is seen from the list of given options in CheckRunOptionsTogether.
  switch (code) {
    case kJson:
      line.format = OutputFormat::kJson;
      return true;
    case kCsv:
      line.format = OutputFormat::kCsv;
      return true;
    case 'q':
      line.quiet = true;
      return true;
    case kDb:
      line.db = Text(name, value, "a file");
      return true;
    case kNoHistory:
      line.noHistory = true;
      return true;
    case kBaseline:
      // Repeated baselines add up, in their order, rather than replace each other.
      line.baseline.push_back(ParseRunRef(name, value));
      return true;
    case kFailBelow:
      line.failBelow = Decimal(name, value, 0.0, 100.0, true);
      return true;
    case kRunSpread:
      line.runSpread = Decimal(name, value, 0.0, 100.0, false);
      return true;
    case kLabel: {
      auto [key, text] = ParseLabel(Text(name, value, "a label, KEY=VALUE"));
      // A key given twice is an error even with the same value, since the map keeps one value for
      // a key. The test comes before the move, while key still holds its text.
      if (line.labels.count(key) != 0) throw OptionError("--label " + key + " is given twice");
      line.labels.emplace(std::move(key), std::move(text));
      return true;
    }
    case kProm:
      line.prom = Text(name, value, "a file");
      return true;
    case kHost:
      line.host = Text(name, value, "a host name");
      return true;
    case kLast:
      line.last = WholeNumber(name, value, 1, kMostListed);
      return true;
  }
  return false;
}

// Takes one option with its value (optarg) into the line.
void TakeOption(CommandLine& line, int code, const std::string& name, const char* value) {
  // The two helpers say whether the code was theirs, so at most one of them stores the value. What
  // is left is the programs' folder and the two actions that need no command.
  if (TakeMeasureOption(line.run, code, name, value) || TakeRecordOption(line, code, name, value))
    return;
  switch (code) {
    case kPrograms:
      line.programs = Text(name, value, "a folder");
      break;
    case 'h':
      // The scan goes on after --help or --version, so a bad option beside them is still an error,
      // and the last of the two decides what is shown.
      line.action = CommandLine::Action::kHelp;
      break;
    case 'V':
      line.action = CommandLine::Action::kVersion;
      break;
  }
}

// getopt_long wants a null-ended array of writable strings and starts after the first, the
// program's name. The array therefore points into words, a copy that must not grow or change once
// the pointers are taken. getopt_long may also keep its place in global variables, so two scans
// must not run at once.
Scan ScanOptions(std::span<const std::string> args) {
  std::vector<std::string> words{"kvrate"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  Scan scan;
  optind = 0;  // a fresh scan, also after an earlier call
  // getopt_long prints nothing itself; its errors become the OptionErrors below.
  opterr = 0;
  for (;;) {
    int index = -1;
    const int code = getopt_long(argc, argv.data(), kShortOptions, kOptions, &index);
    if (code == -1) break;
    // optopt holds the code of the option at fault when getopt_long knows it: a short letter, or a
    // long option that lacks its value. For an unknown long option it is 0, and the word just
    // read, before optind, is shown as it was typed.
    const std::string misnamed = optopt != 0 ? NameOf(optopt) : std::string(argv[optind - 1]);
    if (code == ':') throw OptionError("option " + misnamed + " needs a value");
    if (code == '?')
      throw OptionError("unknown option " + misnamed + " (kvrate --help lists them)");
    if (code == kWord) {
      // The word is copied and left out of the given list, so it is judged by ChooseCommand and
      // not by the checks of options.
      scan.plain.emplace_back(optarg);
      continue;
    }
    // index is set only for a long option, so it must start at -1 on each turn. A long option may
    // be shortened while it stays unique: --rep is recorded under its full name, --repeat.
    const std::string name = index >= 0 ? std::string("--") + kOptions[index].name : NameOf(code);
    scan.given.push_back({code, name});
    TakeOption(scan.line, code, name, optarg);
  }
  for (int i = optind; i < argc; ++i) scan.plain.emplace_back(argv[i]);  // those after "--"
  return scan;
}

// The command the plain words name (a run, kvrate history, kvrate compare A B) into the
// line; the command's name for messages, or nullptr for a run.
const char* ChooseCommand(CommandLine& line, const std::vector<std::string>& plain) {
  // No plain words means a run, which is the action the line then already has. Otherwise the first
  // word must be a command, wherever it stood among the options: --json history and history --json
  // are the same.
  if (plain.empty()) return nullptr;
  if (plain[0] == "history") {
    line.action = CommandLine::Action::kHistory;
    if (plain.size() > 1) throw OptionError("unexpected argument '" + plain[1] + "'");
    return "kvrate history";
  }
  if (plain[0] == "compare") {
    line.action = CommandLine::Action::kCompare;
    // The command word counts too, so 3 words are the least: compare, A and one B. The words after
    // A all join the baseline.
    if (plain.size() < 3)
      throw OptionError(
          "kvrate compare takes a run A and its baseline B, one run or more (an id, last, "
          "last:N, label:KEY=VALUE or a JSON file)");
    line.compareA = ParseRunRef("kvrate compare", plain[1]);
    // A must be one run, so last:5 is refused, while last:1, last and label:env=ci pass with their
    // count of 1. B has no such limit.
    if (line.compareA.kind == RunRef::Kind::kLast && line.compareA.count > 1)
      throw OptionError("kvrate compare: A is one run, not " + plain[1]);
    for (size_t i = 2; i < plain.size(); ++i)
      line.compareB.push_back(ParseRunRef("kvrate compare", plain[i]));
    return "kvrate compare";
  }
  throw OptionError("unexpected argument '" + plain[0] + "'");
}

// Every option given belongs to the command.
void CheckOptionsOfCommand(const CommandLine& line, const char* command,
                           const std::vector<Given>& given) {
  // Reports the first option in the order given that the command does not take. Help and version
  // are in none of the lists: ParseCommandLine returns for them before this check.
  for (const Given& g : given) {
    const bool taken = line.action == CommandLine::Action::kHistory ? Takes(kHistoryOptions, g.code)
                       : line.action == CommandLine::Action::kCompare
                           ? Takes(kCompareOptions, g.code)
                           : Takes(kRunOptions, g.code);
    if (taken) continue;
    if (command != nullptr) throw OptionError(g.name + " does not go with " + command);
    // A run takes all the options but --host and --last, so an option refused without a command
    // belongs to kvrate history.
    throw OptionError(g.name + " goes with kvrate history");
  }
}

// The options of a run that exclude or need others. A count 0 is refused by the ranges.
void CheckRunOptionsTogether(const CommandLine& line, const std::vector<Given>& given) {
  // Asks whether an option was given at all, which the line cannot always tell: --repeat 1 leaves
  // the same count as no --repeat.
  const auto has = [&](int code) {
    return std::any_of(given.begin(), given.end(), [&](const Given& g) { return g.code == code; });
  };
  if (has(kJson) && has(kCsv)) throw OptionError("--json and --csv do not go together");
  if (line.quiet && line.format != OutputFormat::kText)
    throw OptionError("--quiet does not go with --json or --csv");
  if (has('r') && line.run.untilStable)
    throw OptionError("--repeat and --until-stable do not go together");
  if (has('m') && !line.run.untilStable) throw OptionError("--max-repeat goes with --until-stable");
  // The copies are not resolved yet, so all is asked for by itself: --pin 3 --copies all is
  // refused on every host, even one with a single processor.
  if (line.run.pin == PinMode::kProcessor && (line.run.allCopies || line.run.copies > 1))
    throw OptionError("--pin " + std::to_string(line.run.pinProcessor) +
                      " binds one copy; --pin auto gives each copy a processor of its own");
  if (line.failBelow && line.baseline.empty())
    throw OptionError("--fail-below goes with --baseline A (or kvrate compare A B)");
  if (line.runSpread && !line.failBelow) throw OptionError("--run-spread goes with --fail-below");
  // An id, last or a label is looked up in the history, so with --no-history each baseline must be
  // a file; one that is not is enough to refuse the line.
  for (const RunRef& ref : line.baseline)
    if (line.noHistory && ref.kind != RunRef::Kind::kFile)
      throw OptionError(
          "--baseline takes a JSON file with --no-history, which leaves the history out");
}

}  // namespace

// The order matters: the command must be chosen before the options can be checked against it, and
// the run's checks come after, so an option that does not belong is reported before a bad
// combination. Help and version return first, whatever plain words stand beside them. The line
// returned still has its copies and processor unresolved.
CommandLine ParseCommandLine(std::span<const std::string> args) {
  Scan scan = ScanOptions(args);
  CommandLine& line = scan.line;
  if (line.action != CommandLine::Action::kRun) return line;  // --help, --version
  const char* command = ChooseCommand(line, scan.plain);
  CheckOptionsOfCommand(line, command, scan.given);
  if (!line.db.empty() && line.noHistory)
    throw OptionError("--db and --no-history do not go together");
  if (line.action == CommandLine::Action::kRun) {
    CheckRunOptionsTogether(line, scan.given);
    // --until-stable brings its own pass length, unless --seconds was given; it is set only after
    // the whole line is read, so the order of the two options does not matter.
    if (line.run.untilStable && !line.run.seconds) line.run.seconds = kUntilStableSeconds;
  }
  // CheckRunOptionsTogether is for a run only, so compare needs this rule stated for itself.
  if (line.action == CommandLine::Action::kCompare && line.runSpread && !line.failBelow)
    throw OptionError("--run-spread goes with --fail-below");
  // The programs' folder as it was meant, whatever folder a child starts in.
  if (!line.programs.empty() && line.programs.front() != '/') {
    // In /home/u, tests/../bin/ becomes /home/u/bin/ and then, without its last slash,
    // /home/u/bin. The dots are taken out by the text alone, without looking at links or whether
    // the folder exists. A path that starts with a slash is kept as it was given.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(line.programs, error);
    if (error) throw OptionError("--programs " + line.programs + ": " + error.message());
    line.programs = absolute.lexically_normal().string();
    while (line.programs.size() > 1 && line.programs.back() == '/') line.programs.pop_back();
  }
  return line;
}

// Finishes and checks the options against this host, after ParseCommandLine and before the options
// are used to measure. The count of copies is settled first, because the check of --pin auto and
// the limit on passes both use it. It changes only copies; the rest is checked and left as it is.
void ResolveForHost(RunOptions& options, const HostFacts& host) {
  const std::vector<int>& usable = host.usableProcessors;
  const std::string list = usable.empty() ? "none known" : ProcessorList(usable);
  if (options.allCopies) {
    if (usable.empty())
      throw OptionError("--copies all: the processors kvrate may use are unknown");
    options.copies = static_cast<int>(usable.size());
  }
  // An empty list of usable processors refuses any --pin N, and the message then says that none is
  // known.
  if (options.pin == PinMode::kProcessor &&
      std::find(usable.begin(), usable.end(), options.pinProcessor) == usable.end())
    throw OptionError("--pin " + std::to_string(options.pinProcessor) +
                      ": no such processor for kvrate (it may use " + list + ")");
  // --pin auto gives each copy a processor of its own: 4 copies fit on 4 usable processors, 5 are
  // refused. With --copies all the two numbers are equal, so this cannot fail.
  if (options.pin == PinMode::kAuto && static_cast<size_t>(options.copies) > usable.size())
    throw OptionError("--pin auto needs a processor per copy: " + std::to_string(options.copies) +
                      " copies, processors " + list);
  // The record of a run holds every copy's pass, and must stay one that kvrate reads back.
  const int ratings = options.untilStable ? options.maxRepeat : options.repeat;
  // With --until-stable the most ratings count, since the run may need them all: 40 ratings of 8
  // copies are 320 passes of a test. The product is taken in 64 bits so that it cannot overflow an
  // int before it is compared.
  if (static_cast<int64_t>(ratings) * options.copies > kMostCopyPassesPerTest)
    throw OptionError(std::string(options.untilStable ? "--max-repeat " : "--repeat ") +
                      std::to_string(ratings) + " with " + std::to_string(options.copies) +
                      " copies makes " +
                      std::to_string(static_cast<int64_t>(ratings) * options.copies) +
                      " passes of a test, more than the " + std::to_string(kMostCopyPassesPerTest) +
                      " (ratings times copies) whose record kvrate reads back");
}

namespace {

// The help before the exit statuses, which ExitStatusHelp adds.
constexpr const char* kHelp =
    "Usage: kvrate [OPTION]...\n"
    "       kvrate history [--host NAME] [--last N] [--json] [--db PATH]\n"
    "       kvrate compare [--fail-below PCT] [--run-spread PCT] [--strict] [--json]\n"
    "                      [--db PATH] A B...\n"
    "Rates this machine with Kirvello Lite's VELO*16 and VELO*32 tests, in MIPS\n"
    "(Dhrystones per second / 1757), reports the spread of repeated ratings and what\n"
    "the system saw of each pass, and keeps every run in a history to list and\n"
    "compare.\n"
    "\n"
    "  -r, --repeat N          N ratings of each test (1 to 1000; default 1)\n"
    "  -u, --until-stable PCT  rate until the 95% interval of the median lies within\n"
    "                          +-PCT% of it, and say whether it got there; its passes\n"
    "                          last 1 s unless --seconds says otherwise\n"
    "  -m, --max-repeat N      the most ratings with --until-stable (6 to 1000;\n"
    "                          default 40)\n"
    "  -p, --pin CPU|auto      bind each test program to processor CPU, or each copy\n"
    "                          to a processor of its own\n"
    "  -c, --copies N|all      N copies of each pass at once (1 to 1024), or one per\n"
    "                          processor; the rating is the sum of their MIPS\n"
    "  -o, --only 16|32        only VELO*16 or only VELO*32\n"
    "  -s, --seconds S         size the test pass to S seconds (0.1 to 3600) instead\n"
    "                          of three times the calibrated rate\n"
    "      --json              one JSON object on standard output (schema 2)\n"
    "      --csv               a CSV header and one row per rating (schema 2)\n"
    "  -q, --quiet             the final line only\n"
    "      --strict            end with status 8 when a pass was disturbed, when the\n"
    "                          target of --until-stable was not reached, when no\n"
    "                          baseline run was found, or when the gate cannot tell\n"
    "      --label TEXT        a label of the run, KEY=VALUE or a word, kept in the\n"
    "                          history; may be given again\n"
    "      --programs DIR      the test programs' folder (default: kvrate's own)\n"
    "      --db PATH           the history (default:\n"
    "                          $XDG_DATA_HOME/kirvello/history.db, or\n"
    "                          ~/.local/share/kirvello/history.db)\n"
    "      --no-history        record nothing in the history\n"
    "      --baseline A        compare the run with A at the end: a run id, last,\n"
    "                          last:N (this host's last N runs), label:KEY=VALUE,\n"
    "                          last:N:label:KEY=VALUE, or a JSON file; given again,\n"
    "                          its runs join the baseline\n"
    "      --fail-below PCT    end with status 6 when the run is slower than its\n"
    "                          baseline (B in compare) by more than PCT% (0 to 100)\n"
    "                          and below the spread between runs\n"
    "      --run-spread PCT    with --fail-below: the spread between runs taken for a\n"
    "                          baseline of one run (default 25), and the least taken\n"
    "                          for several\n"
    "      --prom FILE         write the ratings for the node exporter's textfile\n"
    "                          collector (a name ending in .prom)\n"
    "  -h, --help              this help\n"
    "  -V, --version           the version\n"
    "\n"
    "history lists the runs recorded, oldest first (--host NAME: of that host only;\n"
    "--last N: the last N), with a chart of the medians on a terminal; --json gives\n"
    "them as one JSON document.\n"
    "compare shows A against its baseline B, one run or more: run ids of the\n"
    "history, last (A: the last run recorded; B: A's host's last run but A), last:N,\n"
    "label:KEY=VALUE, or files written by kvrate --json; --json gives one JSON\n"
    "document. It reads runs made before: running both sides' programs now,\n"
    "interleaved, is not part of kvrate (there is no compare --run-programs).\n"
    "\n"
    "A pass is marked disturbed, and kept, when its program had less than 95% of a\n"
    "processor, steal passed 2%, or the load average at its start (less kvrate's\n"
    "own) was above the usable processors less its copies.\n"
    "The 95% interval of the median is distribution-free, from order statistics (it\n"
    "needs 6 ratings or more); with --until-stable it is looked at after planned\n"
    "counts of ratings, each look at 1 - 5%/looks, so that it covers 95% however\n"
    "early it stops. An outlier lies more than 3 median absolute deviations from the\n"
    "median.\n"
    "The gate of --fail-below compares the run's median with the medians of the\n"
    "baseline's runs, each run counted once: below when it is more than PCT% under\n"
    "their geometric mean and under the one-sided prediction bound of a run's median,\n"
    "each of the two tests at 97.5% so that both together call a run like theirs\n"
    "below with 5% at most, from their spread (Student's t) with several runs, or\n"
    "from --run-spread with one, whose spread between runs is unknown: a run slower\n"
    "by more than PCT% but above that bound cannot be told from one baseline run.\n"
    "Baseline runs made under conditions that would slow the run less (fewer other\n"
    "processors busy, less steal or load, another frequency) are left out and named;\n"
    "with none left it cannot tell either. With one baseline run the comparison gives\n"
    "the ratio of the medians A/B, its 95% interval by Hodges-Lehmann/Moses (it needs\n"
    "4 and 4 ratings, 5 and 3, 8 and 2 or 39 and 1 at least), and the Mann-Whitney\n"
    "rank test of the ratings within the runs, two-sided at the 5% level: exact when\n"
    "no two ratings are equal and there are at most 2500 pairs, otherwise the\n"
    "normal approximation with tie and continuity correction.\n"
    "\n";

}  // namespace

// The text above ends with an empty line, so the exit statuses follow as a section of their own.
// They come from ExitStatusHelp rather than being written out again here.
std::string HelpText() { return kHelp + ExitStatusHelp(); }

// The version is taken from ThisBuild, so it is not repeated in this text; the line end is part of
// the answer.
std::string VersionText() { return "kvrate (Kirvello Lite) " + ThisBuild().version + "\n"; }

}  // namespace kv::rate
