// A program file opened once for a whole run: every start of it runs the file from this
// descriptor, so that a file put at its name later is never run, and the run can tell that its
// name now names another file or that the file changed. And the machine a program is built for,
// from its ELF header, beside the machine of this program and its 32-bit mode.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace pc::sys {

// The class and machine of an ELF program.
struct ElfKind {
  int bits = 0;     // 32 or 64
  int machine = 0;  // e_machine: 3 i386, 40 ARM, 62 x86-64, 183 AArch64, ...
  bool operator==(const ElfKind&) const = default;
};

// "a 64-bit x86-64 program", "a 32-bit ARM program".
std::string KindText(const ElfKind& kind);

// The kind of this program's own executable, which the programs of its own build share; none
// where /proc/self/exe cannot be read.
std::optional<ElfKind> OwnKind();
// The 32-bit mode of a machine: the 32-bit programs a 64-bit x86 or ARM processor runs, and a
// 32-bit machine's own; none for a machine without one known here.
std::optional<ElfKind> ThirtyTwoBitKind(const ElfKind& native);
// The kind a test program must be: the 32-bit test's that of the machine's 32-bit mode, the
// others' this program's own; none where it cannot be told here.
std::optional<ElfKind> TestProgramKind(bool thirtyTwoBit);

class ProgramFile {
 public:
  // The program entry of the folder, opened without following a link; none with the errno in
  // *error.
  static std::optional<ProgramFile> Open(const std::string& folder, const std::string& entry,
                                         int* error);
  ProgramFile(ProgramFile&& other) noexcept;
  ProgramFile& operator=(ProgramFile&& other) noexcept;
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;
  ~ProgramFile();

  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // It starts with "#!": the kernel runs it through its interpreter, which reads it by name.
  bool IsScript() const { return script_; }
  // The kernel loads it itself, so that it runs from the descriptor: an ELF program of the
  // kernel's machine or of its 32-bit mode. A script, and a program of another machine that
  // binfmt_misc hands to an emulator (qemu-user), which reads it by name, run by their names.
  bool RunsFromDescriptor() const { return fromDescriptor_; }
  // Its ELF class and machine; none for a script or a file that is no ELF program.
  const std::optional<ElfKind>& Kind() const { return kind_; }
  // "" while its name still names this file, unchanged since it was opened; else what
  // happened: "another file is at its name now", "it was changed", "it is gone".
  std::string Changed() const;

 private:
  ProgramFile() = default;
  int fd_ = -1;
  std::string path_;
  bool script_ = false;
  bool fromDescriptor_ = false;
  std::optional<ElfKind> kind_;
  struct stat opened_ {};
};

}  // namespace pc::sys
