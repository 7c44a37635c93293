// The part of the front end's program-wide state that the information screens keep: what
// the title screen took from the command line and the information menu's items and last
// key. The main flow's Session completes it.
#pragma once

#include <string>

#include "frontend/screen/session.h"

namespace kv {

struct InfoSession : ScreenSession {
  using ScreenSession::ScreenSession;

  // The test option: the warnings' dialogs are skipped and answered with Continue.
  bool autoContinue = false;
  // The last key of the information menu.
  std::string menuKey;

  // The information menu: the item under the bar, the one it left, the topic chosen, and
  // whether a hot letter chose it.
  int currentItem = 0;
  int previousItem = 0;
  int chosenTopic = 0;
  bool hotLetterPressed = false;
};

}  // namespace kv
