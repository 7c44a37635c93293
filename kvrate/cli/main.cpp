// kvrate: this machine's VELO*16 and VELO*32 ratings for scripts, CI and fleets, with their
// spread, measured by the passes that kvlite runs; kvrate history and kvrate compare.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kvrate/cli/options.h"
#include "kvrate/cli/rating.h"
#include "kvrate/history/history_commands.h"
#include "kvrate/record/exit_status.h"
#include "kvrate/reports/text_format.h"
#include "pc/sys/exit_handlers.h"
#include "pc/sys/stack_limit.h"
#include "pc/sys/standard_streams.h"
#include "pc/sys/write_all.h"

namespace {

using namespace kv::rate;

int Fail(ExitStatus status, const std::string& what) {
  std::cerr << ErrorLine(what);
  return Code(status);
}

// kvrate's standard output, which carries the answer only. When it was closed as kvrate
// started (kvrate >&-), its descriptor is taken by /dev/null, so that no file kvrate opens
// becomes standard output, and no answer is written.
class StandardOutput {
 public:
  // Standard input, output and error, opened on /dev/null where they were closed.
  static StandardOutput KeepStandardStreamsOpen() {
    StandardOutput output;
    output.closed_ = (pc::sys::KeepStandardStreamsOpen() & (1 << STDOUT_FILENO)) != 0;
    return output;
  }

  bool Closed() const { return closed_; }

  // The answer written: status, or kFailed with its error line when it could not be written
  // (a closed pipe, a full disk, the file-size limit).
  ExitStatus Answer(const std::string& text, ExitStatus status) const {
    const int error = closed_ ? EBADF : pc::sys::WriteAll(STDOUT_FILENO, text);
    if (error == 0) return status;
    Fail(ExitStatus::kFailed, std::string("cannot write the answer to standard output: ") +
                                  (closed_ ? "it is closed" : std::strerror(error)));
    return ExitStatus::kFailed;
  }

 private:
  bool closed_ = false;
};

// A rating: its plan prepared and checked, its passes measured, the run kept, and the
// answer. The run is kept before it is shown: a report that cannot be written (a closed
// pipe, a full disk) loses no rating.
int Rate(const CommandLine& line, const HistoryPlace& place, const StandardOutput& output) {
  RatingPlan plan;
  std::optional<RatingFailure> failure = PrepareRating(line, place, plan);
  if (!failure) failure = MeasureRating(line, plan);
  if (failure) return Fail(failure->status, failure->what);
  const Kept kept = KeepRun(line, plan.run, place, std::cerr);
  const RatingAnswer answer = AnswerRating(line, plan, kept, std::cerr);
  return Code(output.Answer(answer.text, answer.status));
}

int Run(const std::vector<std::string>& args, const StandardOutput& output) {
  CommandLine line;
  try {
    line = ParseCommandLine(args);
  } catch (const OptionError& e) {
    return Fail(ExitStatus::kBadOptions, e.what());
  }
  switch (line.action) {
    case CommandLine::Action::kHelp:
      return Code(output.Answer(HelpText(), ExitStatus::kRated));
    case CommandLine::Action::kVersion:
      return Code(output.Answer(VersionText(), ExitStatus::kRated));
    default:
      break;
  }
  // An answer that cannot be written is found out before anything is measured.
  if (output.Closed())
    return Fail(ExitStatus::kFailed,
                "standard output is closed: there is nothing to write the answer to");
  const HistoryPlace place =
      HistoryPlaceOf(line, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (line.action == CommandLine::Action::kHistory) {
    std::ostringstream out;
    const ExitStatus status = ShowHistory(line, place, isatty(STDOUT_FILENO) == 1, out, std::cerr);
    return Code(output.Answer(out.str(), status));
  }
  if (line.action == CommandLine::Action::kCompare) {
    std::ostringstream out;
    const ExitStatus status = CompareRuns(line, place, out, std::cerr);
    return Code(output.Answer(out.str(), status));
  }
  return Rate(line, place, output);
}

}  // namespace

int main(int argc, char** argv) {
  // An exception that nothing caught still stops the test programs and removes the working
  // folder, and ends with a status of kvrate's rather than an abort and a core file.
  pc::sys::InstallTerminateHandler("kvrate", Code(ExitStatus::kInternalError));
  // A write to a closed pipe or past the file-size limit fails and is reported.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  const StandardOutput output = StandardOutput::KeepStandardStreamsOpen();
  if (const std::string refused = pc::sys::RaiseStackLimit("kvrate"); !refused.empty())
    return Fail(ExitStatus::kFailed, refused);
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc), output);
  } catch (const std::bad_alloc&) {
    return Fail(ExitStatus::kFailed, "out of memory");
  } catch (const std::exception& e) {
    return Fail(ExitStatus::kInternalError, std::string("internal error: ") + e.what());
  }
}
