// kvrate: this machine's VELO*16 and VELO*32 ratings for scripts, CI and fleets, with their
// spread, measured by the passes that kvlite runs; kvrate history and kvrate compare.
#include <fcntl.h>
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
#include <new>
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
#include "kvrate/reports/text_format.h"
#include "kvrate/reports/text_report.h"
#include "passes/passes.h"
#include "pc/sys/child_registry.h"
#include "pc/sys/exit_handlers.h"
#include "pc/sys/file_limit.h"
#include "pc/sys/files.h"
#include "pc/sys/files_to_remove.h"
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

// Standard output was closed when kvrate started (kvrate >&-): its descriptor is taken by
// /dev/null, so that no file kvrate opens becomes standard output, and no answer is written.
bool outputClosed = false;

// Standard input, output and error are open for the run, on /dev/null where they were closed.
void KeepStandardStreamsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int nul = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (nul >= 0 && nul != fd) {
      dup2(nul, fd);
      close(nul);
    }
    if (fd == STDOUT_FILENO) outputClosed = true;
  }
}

// Writes the answer on standard output: 0, or the errno of a write that failed (a closed
// pipe, a full disk, the file-size limit).
int WriteOutput(const std::string& text) {
  if (outputClosed) return EBADF;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Ctrl-C, SIGTERM, SIGHUP and the other signals that end a program end kvrate at once: the
// test programs' groups are killed and the working folder and temporary files go, with
// async-signal-safe calls only. SIGINT is raised again, so that a shell sees it (status 130)
// and stops a loop that runs kvrate; the others end with 130.
void OnInterrupt(int sig) {
  pc::sys::EndEveryChildNow();
  pc::sys::RemoveEveryWorkingFolderNow();
  pc::sys::RemoveEveryTemporaryFileNow();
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
  // The crash signals keep the host's handlers, which end the children and remove the folder;
  // SIGPIPE and SIGXFSZ stay ignored.
  pc::sys::InstallSignalHandlers();
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : pc::sys::EndingSignals()) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_ONSTACK;
  for (int s : pc::sys::EndingSignals()) sigaction(s, &action, nullptr);
}

int Fail(ExitStatus status, const std::string& what) {
  std::cerr << "kvrate: " << what << "\n";
  return Code(status);
}

// The answer on standard output, or the status of an answer that could not be written.
ExitStatus Answer(const std::string& text, ExitStatus status) {
  if (const int error = WriteOutput(text); error != 0) {
    Fail(ExitStatus::kFailed, std::string("cannot write the answer to standard output: ") +
                                  (outputClosed ? "it is closed" : std::strerror(error)));
    return ExitStatus::kFailed;
  }
  return status;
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
// A history in a folder it cannot write is read-only, found when it is written (status 7);
// the metrics file must be writable.
void CheckFolderOf(const std::string& option, const std::string& file, bool writable = true) {
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.empty()) folder = ".";
  struct stat info {};
  std::string why;
  if (stat(folder.c_str(), &info) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISDIR(info.st_mode)) {
    why = "not a folder";
  } else if (writable && access(folder.c_str(), W_OK | X_OK) != 0) {
    why = std::strerror(errno);
  }
  if (!why.empty())
    throw OptionError(option + " " + file + ": kvrate cannot write in the folder " +
                      folder.string() + ": " + why);
}

// Why kvrate does not write at path: a folder, a device, a pipe or a socket lies there
// (renamed over, a device node would be gone; as root, /dev/null too), or a link where a
// link is not followed; "" for a regular file or nothing yet.
std::string WhyNotWrittenAt(const std::string& path, bool linkReplaced) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "";
  if (S_ISREG(info.st_mode)) return "";
  if (S_ISLNK(info.st_mode)) return linkReplaced ? "" : "a link, which kvrate does not follow";
  if (S_ISDIR(info.st_mode)) return "a folder, not a file";
  return "not a file but a device, a pipe or a socket, which kvrate does not write";
}

// Every file kvrate writes after the run is one it may write, found out before the passes:
// the metrics file a name ending in .prom, and it and the history a regular file or nothing
// yet, in a folder that is there (the default history's folders are made when missing).
void CheckFilesToWrite(const CommandLine& line, const HistoryPlace& place) {
  if (!line.prom.empty()) {
    const std::string name = std::filesystem::path(line.prom).filename().string();
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".prom") != 0)
      throw OptionError("--prom " + line.prom +
                        ": the name must end in .prom, the only files the collector reads");
    CheckFolderOf("--prom", line.prom);
    if (const std::string why = WhyNotWrittenAt(line.prom, true); !why.empty())
      throw OptionError("--prom " + line.prom + ": " + why);
  }
  if (line.noHistory || place.path.empty()) return;
  const std::string option = place.isDefault ? "the history" : "--db";
  const std::string path = place.path.string();
  std::error_code error;
  if (!place.isDefault || std::filesystem::is_directory(place.path.parent_path(), error))
    CheckFolderOf(option, path, false);
  if (const std::string why = WhyNotWrittenAt(path, false); !why.empty())
    throw OptionError(option + " " + path + ": " + why);
}

// The open files a run needs beside its copies, and for each copy while it runs (its folder
// and the pipe of its standard error); a generous count, so that no start fails for want of
// one.
constexpr uint64_t kOpenFilesBeside = 64;
constexpr uint64_t kOpenFilesPerCopy = 3;

// --copies within the open-file limit, raised to its hard limit first.
void CheckOpenFileLimit(int copies) {
  const uint64_t limit = pc::sys::RaiseOpenFileLimit();
  const uint64_t needed = kOpenFilesBeside + kOpenFilesPerCopy * static_cast<uint64_t>(copies);
  if (limit != 0 && limit < needed)
    throw OptionError("--copies " + std::to_string(copies) + ": the copies need about " +
                      std::to_string(needed) + " open files, and the open-file limit allows " +
                      std::to_string(limit) + " (ulimit -Hn)");
}

// The programs that the tests asked for need, missing from the folder or not to be run
// there: an error line, or "".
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
  using Problem = pc::sys::ProgramCheck::Problem;
  for (const std::string& program : needed) {
    const pc::sys::ProgramCheck check = pc::sys::CheckProgram(folder, program);
    const std::string named = "the test program " + check.entry + " in " + folder;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", check.mode);
    switch (check.problem) {
      case Problem::kNone:
        break;
      case Problem::kMissing:
        return "the test program " + program + " is missing from " + folder;
      case Problem::kNotRegular:
        return named + " is not a regular file (a link, a folder or a device), which kvrate " +
               "does not run";
      case Problem::kNotExecutable:
        return named + " cannot be run: it is " +
               (check.readable ? "not executable" : "neither readable nor executable") + " (mode " +
               mode + ")";
    }
  }
  return "";
}

// The passes held to the most loops the test programs take, as warning lines.
std::string CappedWarnings(const RunRecord& run) {
  std::string text;
  for (const TestRecord* t : {&run.velo16, &run.velo32}) {
    bool capped = false;
    for (const Rating& r : t->ratings)
      for (const CopyPass& c : r.copies)
        capped = capped || static_cast<double>(c.loops) >= passes::kMostLoops;
    if (!capped) continue;
    text += std::string("kvrate: the ") + TestName(t->test) + " test pass is held to " +
            std::to_string(static_cast<int64_t>(passes::kMostLoops)) +
            " loops, the most the test programs take";
    if (run.options.seconds)
      text += ", and lasts less than the " + Shortest(*run.options.seconds) + " s asked";
    text += "\n";
  }
  return text;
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
    CheckFilesToWrite(line, place);
    CheckOpenFileLimit(run.options.copies);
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
  std::cerr << CappedWarnings(run);

  // The run is kept before it is shown: a report that cannot be written (a closed pipe, a
  // full disk) loses no rating.
  const Kept kept = KeepRun(line, run, place, std::cerr);
  std::string answer = ReportOf(line, run);
  RunOutcome outcome;
  outcome.kept = kept.complete;
  if (baseline) {
    const bool toOut = line.format == OutputFormat::kText && !line.quiet;
    std::ostringstream comparison;
    outcome.below = CompareWithBaseline(line, run, *baseline, comparison);
    outcome.baselineMissing = baseline->runs.empty();
    if (toOut)
      answer += comparison.str();
    else
      std::cerr << comparison.str();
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
  return Code(Answer(answer, status));
}

int Run(const std::vector<std::string>& args) {
  CommandLine line;
  try {
    line = ParseCommandLine(args);
  } catch (const OptionError& e) {
    return Fail(ExitStatus::kBadOptions, e.what());
  }
  switch (line.action) {
    case CommandLine::Action::kHelp:
      return Code(Answer(HelpText(), ExitStatus::kRated));
    case CommandLine::Action::kVersion:
      return Code(Answer(VersionText(), ExitStatus::kRated));
    default:
      break;
  }
  // An answer that cannot be written is found out before anything is measured.
  if (outputClosed)
    return Fail(ExitStatus::kFailed,
                "standard output is closed: there is nothing to write the answer to");
  const HistoryPlace place =
      HistoryPlaceOf(line, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (line.action == CommandLine::Action::kHistory) {
    std::ostringstream out;
    const ExitStatus status = ShowHistory(line, place, isatty(STDOUT_FILENO) == 1, out, std::cerr);
    return Code(Answer(out.str(), status));
  }
  if (line.action == CommandLine::Action::kCompare) {
    std::ostringstream out;
    const ExitStatus status = CompareRuns(line, place, out, std::cerr);
    return Code(Answer(out.str(), status));
  }
  return Rate(line, place);
}

}  // namespace

int main(int argc, char** argv) {
  // An exception that nothing caught still stops the test programs and removes the working
  // folder, and ends with a status of kvrate's rather than an abort and a core file.
  pc::sys::InstallTerminateHandler("kvrate", Code(ExitStatus::kInternalError));
  // A write to a closed pipe or past the file-size limit fails and is reported.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  KeepStandardStreamsOpen();
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    return Fail(ExitStatus::kFailed, "out of memory");
  } catch (const std::exception& e) {
    return Fail(ExitStatus::kInternalError, std::string("internal error: ") + e.what());
  }
}
