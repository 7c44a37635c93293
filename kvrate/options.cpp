// Parsing kvrate's command line with getopt_long, and its help.
#include "kvrate/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "kvrate/exit_status.h"
#include "kvrate/text_format.h"

namespace kv::rate {

namespace {

// These options have no short letter; their codes start at 256, above every character, so they
// cannot meet a letter's code in the parser's switch.
enum LongOnly { kJson = 256, kCsv, kPrograms };

// The last column is the code that getopt_long returns, so a long option and its letter reach the
// same case. The row of zeros ends the table for getopt_long and must stay last.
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
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt_long return ':' for a missing value and '?' for an unknown
// option, which lets the parser word the two errors differently. A letter followed by a colon
// takes a value, and must agree with its row in kOptions.
constexpr const char* kShortOptions = ":r:u:m:p:c:o:s:qhV";

// The spelling of an option in messages: its long name.
std::string NameOf(int code) {
  // The closing row has no name and is skipped. A code that is not in the table is taken for a
  // letter the user typed, so 'x' becomes "-x".
  for (const option& o : kOptions)
    if (o.name != nullptr && o.val == code) return std::string("--") + o.name;
  return std::string("-") + static_cast<char>(code);
}

// The whole text must be the number: "12x", "", " 5" and "+5" are refused as no whole number, and
// so is one too large for int. "-5" is read and then fails the range. Both bounds are allowed
// values.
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

// lowIncluded says whether low itself is allowed, in the test and in the message: --until-stable
// refuses 0, while --seconds accepts its shortest pass.
double Decimal(const std::string& option, const char* text, double low, double high,
               bool lowIncluded) {
  const std::string_view value(text);
  double number = 0.0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The finite test has to come before the range: "nan" is read without an error, and both range
  // comparisons are false for it, so it would pass as a valid number.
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

// Scans all the options first, then checks how they go together, so their order on the command
// line does not matter for the exclusions. A repeated option overwrites its earlier value. The
// scan uses getopt's global variables, so two calls must not run at the same time.
CommandLine ParseCommandLine(std::span<const std::string> args) {
  std::vector<std::string> words{"kvrate"};
  words.insert(words.end(), args.begin(), args.end());
  // getopt_long wants writable char pointers with a null at the end, and skips the first word as
  // the program's name. The pointers, and optarg later, point into words, which must therefore not
  // change once they are taken.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  CommandLine line;
  bool repeatGiven = false, maxRepeatGiven = false, jsonGiven = false, csvGiven = false;
  optind = 0;  // a fresh scan, also after an earlier call
  // Keeps getopt_long from printing its own messages; errors leave here as OptionError.
  opterr = 0;
  for (;;) {
    int index = -1;
    const int code = getopt_long(argc, argv.data(), kShortOptions, kOptions, &index);
    if (code == -1) break;
    // index is set only for a long option, and then gives its full name even if the user shortened
    // it, as "--rep" for "--repeat". A letter is looked up by its code instead.
    const std::string name = index >= 0 ? std::string("--") + kOptions[index].name : NameOf(code);
    switch (code) {
      case 'r':
        // The value alone cannot show whether the option was given, since the user may type the
        // default; the flag is what the exclusion checks after the scan go by.
        line.run.repeat = WholeNumber(name, optarg, 1, kMostRatings);
        repeatGiven = true;
        break;
      case 'u':
        line.run.untilStable = Decimal(name, optarg, 0.0, 100.0, false);
        break;
      case 'm':
        // The lower bound is the fewest ratings that give an interval, as --until-stable could not
        // judge with less.
        line.run.maxRepeat = WholeNumber(name, optarg, kFewestForInterval, kMostRatings);
        maxRepeatGiven = true;
        break;
      case 'p':
        if (std::string_view(optarg) == "auto") {
          line.run.pin = PinMode::kAuto;
        } else {
          line.run.pin = PinMode::kProcessor;
          // Only the form of the number is checked here; whether kvrate may use that processor is
          // settled in ResolveForHost.
          line.run.pinProcessor = WholeNumber(name, optarg, 0, 65535);
        }
        break;
      case 'c':
        line.run.allCopies = std::string_view(optarg) == "all";
        // For "all" the 1 only holds the place until ResolveForHost puts in the number of usable
        // processors. Since both fields are set each time, "-c all -c 4" ends as 4 copies.
        line.run.copies = line.run.allCopies ? 1 : WholeNumber(name, optarg, 1, kMostCopies);
        break;
      case 'o': {
        const std::string_view which(optarg);
        if (which != "16" && which != "32")
          throw OptionError(name + " takes 16 or 32, not '" + std::string(which) + "'");
        line.run.only = which == "16" ? OnlyTest::kVelo16 : OnlyTest::kVelo32;
        break;
      }
      case 's':
        line.run.seconds = Decimal(name, optarg, kShortestPass, kLongestPass, true);
        break;
      case kJson:
        line.format = OutputFormat::kJson;
        jsonGiven = true;
        break;
      case kCsv:
        line.format = OutputFormat::kCsv;
        csvGiven = true;
        break;
      case 'q':
        line.quiet = true;
        break;
      case kPrograms:
        if (optarg[0] == '\0') throw OptionError(name + " takes a folder");
        line.programs = optarg;
        break;
      case 'h':
        line.action = CommandLine::Action::kHelp;
        break;
      case 'V':
        line.action = CommandLine::Action::kVersion;
        break;
      case ':':
        // optopt holds the code of the option at fault, or 0 when there is none, as for an unknown
        // long option; the word just scanned is then shown as it was typed.
        throw OptionError("option " +
                          (optopt != 0 ? NameOf(optopt) : std::string(argv[optind - 1])) +
                          " needs a value");
      default:
        throw OptionError("unknown option " +
                          (optopt != 0 ? NameOf(optopt) : std::string(argv[optind - 1])) +
                          " (kvrate --help lists them)");
    }
  }
  // The GNU scan moves words that are not options to the end, so this finds one that stood before
  // or between options too. A bad option anywhere is reported first.
  if (optind < argc) throw OptionError("unexpected argument '" + std::string(argv[optind]) + "'");
  // Help and version skip the checks below, so "--help --json --csv" still shows the help; a
  // malformed option has already thrown by now.
  if (line.action != CommandLine::Action::kRun) return line;

  // A count 0 is refused by the ranges above; what is left are options that exclude others.
  if (jsonGiven && csvGiven) throw OptionError("--json and --csv do not go together");
  if (line.quiet && line.format != OutputFormat::kText)
    throw OptionError("--quiet does not go with --json or --csv");
  if (repeatGiven && line.run.untilStable)
    throw OptionError("--repeat and --until-stable do not go together");
  if (maxRepeatGiven && !line.run.untilStable)
    throw OptionError("--max-repeat goes with --until-stable");
  // "--pin 3 --copies 1" passes; "--copies all" is refused even on a machine with one processor,
  // because the count is not known yet.
  if (line.run.pin == PinMode::kProcessor && (line.run.allCopies || line.run.copies > 1))
    throw OptionError("--pin " + std::to_string(line.run.pinProcessor) +
                      " binds one copy; --pin auto gives each copy a processor of its own");
  return line;
}

// Completes and checks the options against the processors kvrate may use, changing options in
// place. It has to run after parsing and before the copy count is used.
void ResolveForHost(RunOptions& options, const HostFacts& host) {
  const std::vector<int>& usable = host.usableProcessors;
  const std::string list = usable.empty() ? "none known" : ProcessorList(usable);
  // This comes before the pin checks because --pin auto compares the final count: on 8 usable
  // processors "all" becomes 8, which just fits.
  if (options.allCopies) {
    if (usable.empty())
      throw OptionError("--copies all: the processors kvrate may use are unknown");
    options.copies = static_cast<int>(usable.size());
  }
  // With no usable processor known, this search finds nothing, and the check for auto below fails
  // for even one copy, so pinning is refused in both forms.
  if (options.pin == PinMode::kProcessor &&
      std::find(usable.begin(), usable.end(), options.pinProcessor) == usable.end())
    throw OptionError("--pin " + std::to_string(options.pinProcessor) +
                      ": no such processor for kvrate (it may use " + list + ")");
  if (options.pin == PinMode::kAuto && static_cast<size_t>(options.copies) > usable.size())
    throw OptionError("--pin auto needs a processor per copy: " + std::to_string(options.copies) +
                      " copies, processors " + list);
}

// The ranges and defaults in this text are typed out, not built from the constants that
// ParseCommandLine checks against, so a change to a limit or an option has to be made here as
// well.
std::string HelpText() {
  return "Usage: kvrate [OPTION]...\n"
         "Rates this machine with Kirvello Lite's VELO*16 and VELO*32 tests, in MIPS\n"
         "(Dhrystones per second / 1757), and reports the spread of repeated ratings.\n"
         "\n"
         "  -r, --repeat N          N ratings of each test (1 to 1000; default 1)\n"
         "  -u, --until-stable PCT  rate until the 95% interval of the median lies within\n"
         "                          +-PCT% of it, and say whether it got there\n"
         "  -m, --max-repeat N      the most ratings with --until-stable (6 to 1000;\n"
         "                          default 20)\n"
         "  -p, --pin CPU|auto      bind each test program to processor CPU, or each copy\n"
         "                          to a processor of its own\n"
         "  -c, --copies N|all      N copies of each pass at once (1 to 1024), or one per\n"
         "                          processor; the rating is the sum of their MIPS\n"
         "  -o, --only 16|32        only VELO*16 or only VELO*32\n"
         "  -s, --seconds S         size the test pass to S seconds (0.1 to 3600) instead\n"
         "                          of three times the calibrated rate\n"
         "      --json              one JSON object on standard output (schema 1)\n"
         "      --csv               a CSV header and one row per rating (schema 1)\n"
         "  -q, --quiet             the final line only\n"
         "      --programs DIR      the test programs' folder (default: kvrate's own)\n"
         "  -h, --help              this help\n"
         "  -V, --version           the version\n"
         "\n"
         "The 95% interval of the median is distribution-free, from order statistics (it\n"
         "needs 6 ratings or more); an outlier lies more than 3 median absolute deviations\n"
         "from the median.\n"
         "\n" +
         ExitStatusHelp();
}

std::string VersionText() { return "kvrate (Kirvello Lite) " + ThisBuild().version + "\n"; }

}  // namespace kv::rate
