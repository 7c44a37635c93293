// The front end's program-wide state: one object, all zero or empty at start, shared by
// every screen through the console it owns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/screen/console.h"
#include "pc/machine.h"

namespace kv {

// The window parameter block: seven singles describing the next window to draw.
struct WindowBlock {
  float top = 0, left = 0, bottom = 0, right = 0;
  float fg = 0, bg = 0;
  float frame = 0;
};

constexpr float kFrameNone = 0.0f;

struct Session {
  explicit Session(pc::Machine& m) : machine(m), console(m) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pc::Machine& machine;
  Console console;

  // Frame styles, set by the main flow's first steps.
  float FrameSingle = 0;
  float FrameDouble = 0;
  WindowBlock win;
  std::vector<uint8_t> savedArea;

  // Flags and values shared between screens.
  float quitRequested = 0;
  float menuClosed = 0;
  float versionShown = 0;
  float errorEnded = 0;
  int16_t resumeTests = 0;
  int16_t autoContinue = 0;
  int16_t resultsShown = 0;
  int16_t emmWarned = 0;
  int16_t orderingRequested = 0;
  int16_t monoDisplay = 0;
  int16_t cpuClass = 0;
  std::string cpuName;
  std::string checkedFile;
  // The test program whose pass left no result file; the file-not-found dialog names it.
  std::string noResultProgram;
  std::string menuKey;
  float rating = 0;
  float mips16 = 0;
  float mips32 = 0;
  // True once the results screen has taken `rating` as the rating of this run (it holds
  // the passes' intermediate rates before); false again when a new run draws its window.
  bool ratingMeasured = false;
  // True while the results screen's animation runs, so that the analysis redraws the
  // results screen's rows when it closes.
  bool resultsOnScreen = false;

  // The expanded-memory check's register block and the page frame it found.
  pc::EmmRegisters emmBlock;
  uint16_t pageFrameSegment = 0;

  // Information menu state.
  float currentItem = 0;
  float previousItem = 0;
  float chosenTopic = 0;
  float hotLetterPressed = 0;
};

}  // namespace kv
