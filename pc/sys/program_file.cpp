// The program file kept open for a run, and the ELF kinds of programs.
#include "pc/sys/program_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pc/sys/processor.h"

namespace pc::sys {
namespace {

constexpr int kI386 = 3, kArm = 40, kX86_64 = 62, kAArch64 = 183;

// The kind in an ELF header's first 20 bytes; none for another file.
std::optional<ElfKind> KindOfHeader(const unsigned char* h, size_t size) {
  // e_machine ends at byte 19, so 20 bytes are the least that tell the kind; a shorter read gives
  // none.
  if (size < 20 || h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return std::nullopt;
  if ((h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2)) return std::nullopt;
  // Byte 5 says which end comes first: 3e 00 in a little-endian file and 00 3e in a big-endian one
  // both give 62.
  const int machine = h[5] == 1 ? h[18] | (h[19] << 8) : (h[18] << 8) | h[19];
  return ElfKind{h[4] == 2 ? 64 : 32, machine};
}

// pread at offset 0 leaves the descriptor's own position where it was, so reading the head doesn't
// disturb a later reader. A signal's interruption is retried; other errors come back as -1, and a
// short file gives fewer bytes than asked.
ssize_t ReadHead(int fd, unsigned char* head, size_t size) {
  ssize_t n;
  while ((n = pread(fd, head, size, 0)) < 0 && errno == EINTR) {
  }
  return n;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the kernel loads a program of this kind itself: its own machine's, or a 64-bit
// kernel's 32-bit mode's. A kernel whose machine is not known is trusted with none.
bool KernelLoadsItself(const ElfKind& kind) {
  // The kernel's machine, not this program's own: under an emulator the two differ, and it is the
  // kernel that will load the file.
  const std::optional<std::string> machine = KernelMachine();
  if (!machine) return false;
  constexpr int kI386 = 3, kArm = 40, kX86_64 = 62, kAArch64 = 183;
  if (*machine == "x86_64") return kind.machine == kX86_64 || kind.machine == kI386;
  if (*machine == "aarch64") return kind.machine == kAArch64 || kind.machine == kArm;
  // Takes i386 to i686: four characters, an 'i' first and "86" from the third on.
  if (machine->size() == 4 && (*machine)[0] == 'i' && machine->substr(2) == "86")
    return kind.machine == kI386;
  // rfind from position 0 tests the start alone, so "armv7l" matches.
  if (machine->rfind("arm", 0) == 0) return kind.machine == kArm;
  return false;
}

}  // namespace

std::string KindText(const ElfKind& kind) {
  std::string machine;
  switch (kind.machine) {
    case kI386:
      machine = "i386";
      break;
    case kArm:
      machine = "ARM";
      break;
    case kX86_64:
      machine = "x86-64";
      break;
    case kAArch64:
      machine = "AArch64";
      break;
    default:
      // A machine without a name here shows its number: {64, 243} reads "a 64-bit machine 243
      // program".
      machine = "machine " + std::to_string(kind.machine);
  }
  return "a " + std::to_string(kind.bits) + "-bit " + machine + " program";
}

std::optional<ElfKind> OwnKind() {
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char head[20];
  const ssize_t n = ReadHead(fd, head, sizeof head);
  close(fd);
  return n > 0 ? KindOfHeader(head, static_cast<size_t>(n)) : std::nullopt;
}

std::optional<ElfKind> ThirtyTwoBitKind(const ElfKind& native) {
  // A 32-bit kind is its own answer, whatever its machine; only 64-bit kinds are mapped, such as
  // {64, 62} to {32, 3}.
  if (native.bits == 32) return native;
  if (native.machine == kX86_64) return ElfKind{32, kI386};
  if (native.machine == kAArch64) return ElfKind{32, kArm};
  return std::nullopt;
}

std::optional<ElfKind> TestProgramKind(bool thirtyTwoBit) {
  const std::optional<ElfKind> own = OwnKind();
  if (!own || !thirtyTwoBit) return own;
  return ThirtyTwoBitKind(*own);
}

std::optional<ProgramFile> ProgramFile::Open(const std::string& folder, const std::string& entry,
                                             int* error) {
  ProgramFile file;
  file.path_ = folder + "/" + entry;
  // With O_NOFOLLOW a link at the entry itself fails with ELOOP; links in the folder's path are
  // still followed.
  file.fd_ = open(file.path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file.fd_ < 0 || fstat(file.fd_, &file.opened_) != 0) {
    *error = errno;
    // errno was saved first because file's destructor runs on this return and may close the
    // descriptor, which can change errno.
    return std::nullopt;
  }
  unsigned char head[20] = {};
  // A failed read doesn't fail Open: script_ stays false and kind_ empty, so fromDescriptor_ is
  // false and the program is run by its name.
  const ssize_t n = ReadHead(file.fd_, head, sizeof head);
  if (n >= 2 && head[0] == '#' && head[1] == '!') file.script_ = true;
  if (n > 0) file.kind_ = KindOfHeader(head, static_cast<size_t>(n));
  file.fromDescriptor_ = !file.script_ && file.kind_ && KernelLoadsItself(*file.kind_);
  return file;
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
ProgramFile::ProgramFile(ProgramFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      script_(other.script_),
      fromDescriptor_(other.fromDescriptor_),
      kind_(other.kind_),
      opened_(other.opened_) {}

ProgramFile& ProgramFile::operator=(ProgramFile&& other) noexcept {
  // Without this test a self-assignment would close the descriptor that the object goes on using.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    script_ = other.script_;
    fromDescriptor_ = other.fromDescriptor_;
    kind_ = other.kind_;
    opened_ = other.opened_;
  }
  return *this;
}

ProgramFile::~ProgramFile() {
  if (fd_ >= 0) close(fd_);
}

std::string ProgramFile::Changed() const {
  struct stat now {};
  // lstat, to match the open without links: a link now at the name is seen as itself, with another
  // inode, even if it points to the same file.
  if (lstat(path_.c_str(), &now) != 0) return "it is gone";
  if (now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino)
    return "another file is at its name now";
  struct stat file {};
  // Asked of the descriptor, so it is about the file that was opened. The ctime catches a rewrite
  // that kept the size and set the mtime back, but it also moves on a mere chmod, which is
  // therefore reported as a change.
  if (fstat(fd_, &file) != 0 || file.st_size != opened_.st_size ||
      !SameTime(file.st_mtim, opened_.st_mtim) || !SameTime(file.st_ctim, opened_.st_ctim))
    return "it was changed";
  return "";
}

}  // namespace pc::sys
