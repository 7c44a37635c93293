// DOS names as the stand-in PC and kvrate find files and programs by them: case-blind
// comparison, the entries of a folder that match a name, and the command lines the front end
// builds.
#pragma once

#include <string>
#include <vector>

namespace pc {

// Case-blind DOS name comparison.
bool SameDosName(const std::string& a, const std::string& b);
// The entries whose names match a DOS name case-blind, the exact spelling first; nothing for a
// name with a folder part.
std::vector<std::string> MatchingDosNames(const std::vector<std::string>& entries,
                                          const std::string& name);

// A command line as the front end builds it: "PROGRAM ARG" or "PROGRAM ARG > nul".
struct ParsedCommand {
  std::string program;
  std::vector<std::string> arguments;
  bool toNul = false;
};
ParsedCommand ParseCommandLine(const std::string& line);

}  // namespace pc
