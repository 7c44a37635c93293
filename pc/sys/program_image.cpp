// The check of a program file's ELF header and segments against its size.
#include "pc/sys/program_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace pc::sys {
namespace {

// Reads size bytes at offset; false when the file has fewer.
bool ReadAt(int fd, uint64_t offset, void* data, size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  size_t done = 0;
  // pread may give less than was asked, so the rest is read from where it stopped; 0 is the end of
  // the file.
  while (done < size) {
    const ssize_t n = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A field of the file's own width and byte order.
struct Layout {
  bool wide;       // ELFCLASS64
  bool bigEndian;  // ELFDATA2MSB
  uint64_t Field(const unsigned char* at, int size) const {
    uint64_t value = 0;
    // Byte i of the value, counted from the lowest, is taken from the far end in a big-endian
    // file: 00 3e with size 2 gives at[1] = 0x3e, then at[0] << 8 = 0, so 62.
    for (int i = 0; i < size; ++i)
      value |= static_cast<uint64_t>(at[bigEndian ? size - 1 - i : i]) << (8 * i);
    return value;
  }
};

std::string CutShort(uint64_t size, uint64_t needed) {
  return "it is cut short (" + std::to_string(size) + " bytes where its program needs " +
         std::to_string(needed) + ")";
}

std::string Damage(int fd, uint64_t size) {
  if (size == 0) return "it is empty";
  unsigned char header[64] = {};
  const size_t got = size < sizeof header ? static_cast<size_t>(size) : sizeof header;
  // A failed read is no damage: the file is left for its start to report on.
  if (!ReadAt(fd, 0, header, got)) return "";
  // Tested before the ELF checks, since a script may be shorter than any ELF header.
  if (got >= 2 && header[0] == '#' && header[1] == '!') return "";
  if (got < 16 || std::memcmp(header,
                              "\x7f"
                              "ELF",
                              4) != 0)
    return "it is not a program (no ELF header)";
  if ((header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2))
    return "its ELF header is damaged";
  const Layout l{header[4] == 2, header[5] == 2};
  const size_t headerSize = l.wide ? 64 : 52;
  // A 64-bit file of 40 bytes gives "it is cut short (40 bytes where its program needs 64)".
  if (got < headerSize) return CutShort(size, headerSize);
  // The offsets differ by class because the entry address before this field is 8 bytes wide in one
  // and 4 in the other.
  const uint64_t phoff = l.wide ? l.Field(header + 32, 8) : l.Field(header + 28, 4);
  const uint64_t phentsize = l.Field(header + (l.wide ? 54 : 42), 2);
  const uint64_t phnum = l.Field(header + (l.wide ? 56 : 44), 2);
  const uint64_t entrySize = l.wide ? 56 : 32;
  // Entries may be larger than the known layout: the loop steps by phentsize but reads only
  // entrySize bytes, which fit in entry[56].
  if (phnum == 0 || phentsize < entrySize) return "its ELF header is damaged";
  // Every sum below is of values held to the file's size first, so none can wrap.
  if (phoff > size) return CutShort(size, phoff);
  // phnum and phentsize are two-byte fields, so their product stays below 2^32.
  const uint64_t tableEnd = phoff + phnum * phentsize;
  if (tableEnd > size) return CutShort(size, tableEnd);
  uint64_t needed = tableEnd;
  for (uint64_t i = 0; i < phnum; ++i) {
    unsigned char entry[56];
    if (!ReadAt(fd, phoff + i * phentsize, entry, entrySize)) return CutShort(size, tableEnd);
    constexpr uint64_t kLoad = 1;
    // Only loaded segments count, so a file cut behind the last of them, in its section headers
    // say, still passes.
    if (l.Field(entry, 4) != kLoad) continue;
    const uint64_t offset = l.wide ? l.Field(entry + 8, 8) : l.Field(entry + 4, 4);
    const uint64_t fileSize = l.wide ? l.Field(entry + 32, 8) : l.Field(entry + 16, 4);
    if (offset > size || fileSize > size) return CutShort(size, offset > size ? offset : fileSize);
    // The furthest end wins, in whatever order the segments stand: offset 4096 with 1000 bytes
    // needs 5096, so a file of 5000 is cut short.
    if (offset + fileSize > needed) needed = offset + fileSize;
  }
  return needed > size ? CutShort(size, needed) : "";
}

}  // namespace

std::string ProgramDamage(int dir, const std::string& entry) {
  const int fd = openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  const std::string damage = ProgramFileDamage(fd);
  close(fd);
  return damage;
}

std::string ProgramFileDamage(int fd) {
  struct stat st {};
  // For anything but a regular file st_size doesn't tell how much can be read, so there is nothing
  // to hold the header against.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return Damage(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace pc::sys
