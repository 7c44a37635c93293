// DOS names: case-blind matching and the command lines of the front end.
#include "pc/dos_names.h"

#include <cctype>

namespace pc {

// Picks the entries that match a name regardless of case, and splits command lines into a program,
// its arguments and a nul flag. Both tasks rest on SameDosName, which compares byte by byte. The
// functions keep no state between calls.
std::vector<std::string> MatchingDosNames(const std::vector<std::string>& entries,
                                          const std::string& name) {
  std::vector<std::string> names;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return names;
  for (const std::string& entry : entries) {
    if (entry == name) {
      names.insert(names.begin(), entry);
    } else if (SameDosName(entry, name)) {
      names.push_back(entry);
    }
  }
  return names;
}

ParsedCommand ParseCommandLine(const std::string& line) {
  ParsedCommand cmd;
  std::string text = line;
  // A trailing "> nul" (any case, any blanks around it) sends standard output nowhere.
  size_t gt = text.rfind('>');
  // Only the last '>' is examined; with a target other than nul the text stays whole, so "P a >
  // out" yields the arguments a, > and out.
  if (gt != std::string::npos) {
    std::string target = text.substr(gt + 1);
    size_t b = target.find_first_not_of(" \t");
    size_t e = target.find_last_not_of(" \t");
    // An all-blank target is caught here because substr throws when its start is npos.
    target = b == std::string::npos ? "" : target.substr(b, e - b + 1);
    if (SameDosName(target, "nul")) {
      cmd.toNul = true;
      text = text.substr(0, gt);
    }
  }
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  if (!words.empty()) {
    cmd.program = words.front();
    cmd.arguments.assign(words.begin() + 1, words.end());
  }
  return cmd;
}

bool SameDosName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // toupper is defined only for unsigned char values and EOF, and a plain char above 7Fh may be
    // negative.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace pc
