// The DOS services: files and programs by their DOS names, and the command interpreter.
#include "pc/dos.h"

#include <algorithm>

namespace pc {

// Resolves DOS names to real entries of the current directory or the program folder, and runs
// programs under a time limit. A name is matched case-blind against the folder's entries; reads
// and program lookups then try the matches in order, so the exact spelling wins if it opens.
// RunCommand parses the line, finds and starts the program, then alternates between checking the
// deadline and waiting.
std::vector<std::string> Dos::MatchingDosNames(const std::string& name) {
  return pc::MatchingDosNames(DirectoryEntries(), name);
}

bool Dos::CanOpenForReading(const std::string& name) {
  for (const std::string& entry : MatchingDosNames(name)) {
    if (OpensForReading(entry)) return true;
  }
  return false;
}

std::optional<std::string> Dos::ReadWholeFile(const std::string& name, size_t maxBytes) {
  for (const std::string& entry : MatchingDosNames(name)) {
    // A spelling that cannot be read gives way to the next; an empty file still counts as content.
    if (auto content = ReadEntry(entry, maxBytes)) return content;
  }
  return std::nullopt;
}

void Dos::DeleteFile(const std::string& name) {
  for (const std::string& entry : MatchingDosNames(name)) RemoveEntry(entry);
}

std::optional<std::string> Dos::FindProgram(const std::string& name) {
  for (const std::string& entry : pc::MatchingDosNames(ProgramEntries(), name)) {
    if (ProgramOpens(entry)) return entry;
  }
  return std::nullopt;
}

bool Dos::CanOpenProgram(const std::string& name) { return FindProgram(name).has_value(); }

std::optional<ProgramFault> Dos::ProgramFaultOf(const std::string& name, ProgramKind kind) {
  const std::optional<std::string> program = FindProgram(name);
  if (!program) return std::nullopt;
  return EntryFault(*program, kind);
}

CommandResult Dos::RunCommand(const std::string& commandLine, double limitSeconds) {
  CommandResult result;
  const ParsedCommand cmd = ParseCommandLine(commandLine);
  // A line such as "> nul" leaves no program name, so nothing is started.
  if (cmd.program.empty()) return result;
  const std::optional<std::string> program = FindProgram(cmd.program);
  if (!program) {
    result.end.how = ProgramEnd::How::kNotStarted;
    result.end.reason = "Bad command or file name";
    return result;
  }
  if (!StartProgram(*program, cmd.arguments, cmd.toNul, result)) return result;
  // A limit of more than thirty years is none; the time the program stood still with this
  // one, suspended, is not counted.
  const uint64_t suspendedBefore = SuspendedNs();
  const uint64_t limit =
      ClockNs() + static_cast<uint64_t>(std::clamp(limitSeconds, 0.0, 1e9) * 1e9);
  for (;;) {
    const uint64_t now = ClockNs();
    // Recomputed on each pass, as suspended time can grow during a wait: with a 10 s limit and 3 s
    // suspended, the deadline is 13 s after the start.
    const uint64_t deadline = limit + (SuspendedNs() - suspendedBefore);
    // Checked before waiting, so the unsigned deadline - now below cannot wrap.
    if (now >= deadline) {
      EndProgram(result);
      result.end.how = ProgramEnd::How::kPastLimit;
      return result;
    }
    if (AwaitProgram(deadline - now, result)) return result;
  }
}

}  // namespace pc
