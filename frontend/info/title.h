// The title screen: the command-line option and the two title pages.
#pragma once

#include "frontend/info/info_session.h"

namespace kv {

// The option of the command line: the first character of the command tail that is not a
// blank, upper-cased.
enum class CommandOption { kNone, kTests, kVersion };

// What comes before the pages: takes the display type and the option. The test option
// clears the screen and sets autoContinue, for the tests that run before the title; the
// version option writes the version line, after which nothing else runs.
CommandOption TakeCommandOption(InfoSession& s);

// How the title pages ended: a key on each, or Esc on either as the user's request to leave.
enum class TitleEnd { kPagesSeen, kQuit };
TitleEnd ShowTitle(InfoSession& s);

}  // namespace kv
