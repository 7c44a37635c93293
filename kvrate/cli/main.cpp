// kvrate: this machine's VELO*16 and VELO*32 ratings for scripts, CI and fleets, with their
// spread, measured by the passes that kvlite runs; kvrate history and kvrate compare.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/probes/probes.h"
#include "kvrate/cli/options.h"
#include "kvrate/history/history_commands.h"
#include "kvrate/measurement/host_facts.h"
#include "kvrate/measurement/host_passes.h"
#include "kvrate/measurement/measure.h"
#include "kvrate/measurement/pin_choice.h"
#include "kvrate/record/exit_status.h"
#include "kvrate/reports/chart.h"
#include "kvrate/reports/csv_record.h"
#include "kvrate/reports/json_record.h"
#include "kvrate/reports/progress.h"
#include "kvrate/reports/text_report.h"
#include "passes/passes.h"
#include "pc/sys/children.h"
#include "pc/sys/exit_handlers.h"
#include "pc/sys/files.h"
#include "pc/sys/processor.h"

namespace {

using namespace kv::rate;
using Clock = std::chrono::steady_clock;

// How long --pin auto watches the processors before it chooses.
constexpr auto kProcessorWatch = std::chrono::milliseconds(200);

// Set while a progress line stands on standard error without its line end.
volatile sig_atomic_t progressShown = 0;

void WriteError(const char* text) {
  for (size_t done = 0, size = std::strlen(text); done < size;) {
    const ssize_t n = write(STDERR_FILENO, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Ctrl-C, SIGTERM and SIGHUP end kvrate at once: the test programs' groups are killed and the
// working folder goes, with async-signal-safe calls only. SIGINT is raised again, so that a
// shell sees it (status 130) and stops a loop that runs kvrate; the others end with 130.
void OnInterrupt(int sig) {
  pc::sys::EndEveryChildNow();
  pc::sys::RemoveEveryWorkingFolderNow();
  if (progressShown) WriteError("\n");
  WriteError("kvrate: interrupted; the test program is stopped and its files are gone\n");
  if (sig == SIGINT) {
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  _exit(Code(ExitStatus::kInterrupted));
}

void InstallInterruptHandlers() {
  // The crash signals keep the host's handlers, which end the children and remove the folder.
  pc::sys::InstallSignalHandlers();
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_ONSTACK;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

int Fail(ExitStatus status, const std::string& what) {
  std::cerr << "kvrate: " << what << "\n";
  return Code(status);
}

size_t TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The progress line on standard error, when it is drawn at all.
class ProgressDrawer : public MeasureObserver {
 public:
  ProgressDrawer(bool draws, bool escapes) : draws_(draws), escapes_(escapes) {}

  void PassBegins(const std::string& label, std::optional<double> expectedSeconds) override {
    progress_ = {label, 0.0, expectedSeconds};
    start_ = Clock::now();
    Draw();
  }
  void PassRunsAgain(const std::string& what) override {
    Clear();
    std::cerr << "kvrate: " << what << "\n" << std::flush;
  }
  void WhileWaiting() {
    if (Clock::now() - drawn_ >= std::chrono::milliseconds(100)) Draw();
  }
  void Clear() {
    if (!progressShown) return;
    std::cerr << ProgressClear(TerminalWidth(STDERR_FILENO), escapes_) << std::flush;
    progressShown = 0;
  }

 private:
  void Draw() {
    if (!draws_) return;
    drawn_ = Clock::now();
    progress_.elapsedSeconds = std::chrono::duration<double>(drawn_ - start_).count();
    std::cerr << ProgressLine(progress_, TerminalWidth(STDERR_FILENO), escapes_) << std::flush;
    progressShown = 1;
  }

  bool draws_, escapes_;
  PassProgress progress_;
  Clock::time_point start_, drawn_;
};

// The processor times of /proc/stat, "" when it cannot be read.
std::string ProcessorTimes() { return pc::sys::ReadWholeFile("/proc/stat", 4 << 20).text; }

// The processors of --pin auto, the idlest of those kvrate may use while it watches them.
std::vector<int> AutoProcessors(const std::vector<int>& usable, int copies) {
  const std::string before = ProcessorTimes();
  std::this_thread::sleep_for(kProcessorWatch);
  const std::string after = ProcessorTimes();
  return ChooseProcessors(usable, copies, before, after);
}

// A file that kvrate writes after the run must be in a folder it can write; found out
// before the passes, so that no rating is made for nothing.
void CheckFolderOf(const std::string& option, const std::string& file) {
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.empty()) folder = ".";
  struct stat info {};
  std::string why;
  if (stat(folder.c_str(), &info) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISDIR(info.st_mode)) {
    why = "not a folder";
  } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
    why = std::strerror(errno);
  }
  if (!why.empty())
    throw OptionError(option + " " + file + ": kvrate cannot write in the folder " +
                      folder.string() + ": " + why);
}

// The programs that the tests asked for need, missing from the folder: an error line, or "".
std::string MissingProgram(const std::string& folder, const passes::ProgramChoice& choice,
                           int16_t cpuClass, OnlyTest only) {
  std::vector<std::string> needed;
  if (only != OnlyTest::kVelo32) needed.push_back(choice.program16);
  if (only != OnlyTest::kVelo16 && passes::Is80386OrLater(cpuClass))
    needed.push_back(choice.program32);
  struct stat info {};
  if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return "the test programs' folder " + (folder.empty() ? std::string("of kvrate") : folder) +
           " is not there";
  for (const std::string& program : needed)
    if (!pc::sys::FindProgram(folder, program))
      return "the test program " + program + " is missing from " + folder;
  return "";
}

std::string ReportOf(const CommandLine& line, const RunRecord& run) {
  if (line.quiet) return FinalLine(run) + "\n";
  switch (line.format) {
    case OutputFormat::kJson:
      return JsonRecord(run);
    case OutputFormat::kCsv:
      return CsvRecord(run);
    case OutputFormat::kText:
      break;
  }
  return TextReport(run, ShowsChart(isatty(STDOUT_FILENO) == 1, true));
}

int Rate(const CommandLine& line, const HistoryPlace& place) {
  const Clock::time_point start = Clock::now();
  RunRecord run;
  run.started = UtcTime(std::time(nullptr));
  run.build = ThisBuild();
  const KernelNames kernel = ReadKernelNames();
  run.host = ReadHostFacts("/", kernel);
  run.options = line.run;
  run.labels = line.labels;
  std::vector<int> processors;
  try {
    ResolveForHost(run.options, run.host);
    if (!line.prom.empty()) CheckFolderOf("--prom", line.prom);
  } catch (const OptionError& e) {
    return Fail(ExitStatus::kBadOptions, e.what());
  }
  if (run.options.pin == PinMode::kProcessor) processors = {run.options.pinProcessor};
  if (run.options.pin == PinMode::kAuto)
    processors = AutoProcessors(run.host.usableProcessors, run.options.copies);
  // The frequency and governor of the processor the passes run on.
  if (!processors.empty()) DescribeProcessor(run.host, "/", processors.front());

  // The baseline is read before the run is recorded, so that "last" is the run before it.
  std::optional<LoadedBaseline> baseline;
  if (!line.baseline.empty()) {
    try {
      baseline = LoadBaseline(line.baseline, place, {run.host.hostName, std::nullopt});
    } catch (const HistoryError& e) {
      return Fail(ExitStatus::kFailed, e.what());
    } catch (const RecordError& e) {
      return Fail(ExitStatus::kBadOptions, e.what());
    }
  }

  pc::sys::HostProcessor processor;
  const int16_t cpuClass = kv::CpuClassOf(processor);
  const passes::ProgramChoice& choice = passes::ChooseTestPrograms(cpuClass);
  const std::string folder = line.programs.empty() ? pc::sys::ExecutableFolder() : line.programs;
  if (const std::string missing = MissingProgram(folder, choice, cpuClass, run.options.only);
      !missing.empty())
    return Fail(ExitStatus::kProgramMissing, missing);

  InstallInterruptHandlers();
  int error = 0;
  std::unique_ptr<HostCopies> copies =
      HostCopies::Make(folder, run.options.copies, processors, &error);
  if (!copies)
    return Fail(ExitStatus::kFailed,
                std::string("no working folder for the passes: ") + std::strerror(error));
  const bool stderrIsTerminal = isatty(STDERR_FILENO) == 1;
  ProgressDrawer progress(DrawsProgress(stderrIsTerminal, line.quiet),
                          UsesEscapes(stderrIsTerminal, std::getenv("NO_COLOR")));
  copies->SetWhileWaiting([&] { progress.WhileWaiting(); });
  try {
    Measure(*copies, progress, {cpuClass, run.options, processors}, run);
  } catch (const passes::PassFailure& failure) {
    progress.Clear();
    return Fail(StatusOf(failure), PassFailureText(failure, run.options.copies));
  }
  progress.Clear();
  // The working folder goes with everything in it before the report.
  copies.reset();
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::cout << ReportOf(line, run) << std::flush;
  const Kept kept = KeepRun(line, run, place, std::cerr);
  RunOutcome outcome;
  outcome.kept = kept.complete;
  if (baseline) {
    const bool toOut = line.format == OutputFormat::kText && !line.quiet;
    outcome.below = CompareWithBaseline(line, run, *baseline, toOut ? std::cout : std::cerr);
    outcome.baselineMissing = baseline->runs.empty();
  }
  const ExitStatus status = RunStatus(run, outcome);
  if (status == ExitStatus::kStrict) {
    std::vector<std::string> doubts = Doubts(run);
    if (outcome.baselineMissing) doubts.push_back("no baseline run to compare with");
    std::string text;
    for (const std::string& d : doubts) text += (text.empty() ? "" : "; ") + d;
    std::cerr << "kvrate: --strict: " << text << "\n";
  }
  if (StatusOf(run) == ExitStatus::kNo32Bit)
    std::cerr << "kvrate: VELO*32 is missing: " << Explain(TestId::kVelo32, *run.velo32.missing)
              << "\n";
  return Code(status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line;
  try {
    line = ParseCommandLine(args);
  } catch (const OptionError& e) {
    return Fail(ExitStatus::kBadOptions, e.what());
  }
  switch (line.action) {
    case CommandLine::Action::kHelp:
      std::cout << HelpText();
      return Code(ExitStatus::kRated);
    case CommandLine::Action::kVersion:
      std::cout << VersionText();
      return Code(ExitStatus::kRated);
    default:
      break;
  }
  const HistoryPlace place =
      HistoryPlaceOf(line, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (line.action == CommandLine::Action::kHistory)
    return Code(ShowHistory(line, place, isatty(STDOUT_FILENO) == 1, std::cout, std::cerr));
  if (line.action == CommandLine::Action::kCompare)
    return Code(CompareRuns(line, place, std::cout, std::cerr));
  return Rate(line, place);
}
