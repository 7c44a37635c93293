// The numbered run-time errors: those the system reports for an operation that failed, and
// the front end's own warnings, which it raises in the same way.
#pragma once

namespace pc {

enum ErrorNumber : int {
  kIllegalFunctionCall = 5,  // a program could not be started
  kOutOfMemory = 7,          // a program could not be started for lack of memory
  kFileNotFound = 53,
  kInputPastEnd = 62,  // a line read from an empty file
  kEmmWarning = 239,   // an expanded-memory manager is installed
  // A test pass that gave no rating, by what its program did.
  kProgramFailed = 240,     // it ended with a status other than 0
  kProgramKilled = 241,     // a signal ended it
  kNoResult = 242,          // it left no result file
  kNotARate = 243,          // its record is not a rate
  kCannotStart = 244,       // the system cannot run it
  kStoppedTooOften = 245,   // it was stopped during every run of its pass
  kPastTimeLimit = 246,     // it ran far past its expected time and was ended
  kUntrustedResult = 247,   // its rate claims more time than its run took
  kLowMemoryWarning = 248,  // less extended memory than the 32-bit test needs
  kNoMemoryWarning = 249,   // no extended memory at all, or the BIOS refused to tell
  kNo32BitPrograms = 250,   // the kernel refused the 32-bit program: it runs none
  kProgramReplaced = 251,   // a test program's file was replaced during the run
  // A test program that is not the program of its test, found before any pass.
  kWrongProgram = 252,    // a whole program of another kind (a copy of another test's)
  kDamagedProgram = 253,  // no whole program: empty, cut short, no ELF header
};

}  // namespace pc
