// The front end's program-wide state, one object for the whole program: the parts the
// screens and the information screens keep (ScreenSession, InfoSession) and what the main
// flow, the checks, the passes and the results keep. All of it is zero or empty at start.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/info/info_session.h"
#include "pc/machine.h"

namespace kv {

struct Session : InfoSession {
  using InfoSession::InfoSession;

  // The results screen has been drawn and its animation started.
  bool resultsShown = false;
  // The expanded-memory warning has been raised; it is shown at most once.
  bool emmWarned = false;

  int16_t cpuClass = 0;
  std::string cpuName;
  // The test program whose presence is checked; the file-not-found dialog names it, and the
  // dialog of a program that is not its test's names it with its fault.
  std::string checkedFile;
  pc::ProgramFault programFault;
  // The test pass that gave no rating: its program, how the program ended, the pass's time
  // limit, and for a rate its run cannot have measured the seconds it claims and the seconds
  // the program ran; the dialog of its error names them.
  struct FailedPass {
    std::string program;
    pc::ProgramEnd end;
    double limitSeconds = 0.0;
    double claimedSeconds = 0.0;
    double ranSeconds = 0.0;
  } failedPass;

  // The rating the results screen shows and the analysis compares: VELO*32 when this run
  // measured it, else VELO*16; 0 from the moment a run draws its window until its results
  // screen shows one.
  float rating = 0;
  float mips16 = 0;
  float mips32 = 0;
  // The VELO*16 test pass of this run has ended and mips16 holds its rating, also when a
  // later pass gives none; false again when a new run draws its window.
  bool velo16Measured = false;
  // The kernel refused the 32-bit program as none it runs: this machine is rated without
  // VELO*32, as a class without the 32-bit test is, and the user has been told so once.
  bool no32BitPrograms = false;
  // The results screen's animation runs, so that the analysis redraws the results screen's
  // rows when it closes.
  bool resultsOnScreen = false;

  // The expanded-memory check's register block and the page frame it found.
  pc::EmmRegisters emmBlock;
  uint16_t pageFrameSegment = 0;
};

}  // namespace kv
