// Whether a program file is whole: a script, or an ELF file whose header, program headers and
// loaded segments all lie within it. A damaged file is named as such, not taken for a program
// of another machine that this host cannot run.
#pragma once

#include <string>

namespace pc::sys {

// What is wrong with the program file entry of the folder dir (a descriptor): "" for a script
// ("#!") or a whole ELF file (or one that cannot be read, which its start then reports); else
// "it is empty", "it is not a program (no ELF header)", "its ELF header is damaged", "it is cut
// short (N bytes where its program needs M)".
std::string ProgramDamage(int dir, const std::string& entry);
// The same of a program file open for reading (fd): "" for a script, a whole ELF file or a
// file that is not regular.
std::string ProgramFileDamage(int fd);

}  // namespace pc::sys
