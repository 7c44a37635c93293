// The program file a run keeps open: its ELF kind against this machine's and its 32-bit
// mode's, a script told apart, and what became of it when its name names another file, it
// was written over or it went away.
#include "pc/sys/program_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using pc::sys::ElfKind;
using pc::sys::ProgramFile;

class ProgramFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kv_program_file.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::optional<ProgramFile> Open(const std::string& name) {
    int error = 0;
    return ProgramFile::Open(dir_, name, &error);
  }
  std::string dir_;
};

// The first 20 bytes of an ELF header of a class, byte order and machine.
std::string ElfHead(int bits, bool little, int machine) {
  std::string h(20, '\0');
  h[0] = 0x7f;
  h[1] = 'E';
  h[2] = 'L';
  h[3] = 'F';
  h[4] = bits == 64 ? 2 : 1;
  h[5] = little ? 1 : 2;
  h[little ? 18 : 19] = static_cast<char>(machine & 0xff);
  h[little ? 19 : 18] = static_cast<char>(machine >> 8);
  return h;
}

TEST_F(ProgramFileTest, KnowsTheKindOfAnElfProgramAndTellsAScriptApart) {
  const struct {
    std::string bytes;
    std::optional<ElfKind> kind;
    bool script;
  } cases[] = {
      {ElfHead(64, true, 62), ElfKind{64, 62}, false},
      {ElfHead(32, true, 3), ElfKind{32, 3}, false},
      {ElfHead(64, true, 183), ElfKind{64, 183}, false},
      {ElfHead(32, false, 40), ElfKind{32, 40}, false},
      {"#!/bin/sh\nexit 0\n", std::nullopt, true},
      {"MZ not an ELF program at all", std::nullopt, false},
      {"\x7f"
       "EL",
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    Write("p", c.bytes);
    const std::optional<ProgramFile> file = Open("p");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Kind(), c.kind) << c.bytes.substr(0, 4);
    EXPECT_EQ(file->IsScript(), c.script);
  }
  EXPECT_EQ(pc::sys::KindText({64, 62}), "a 64-bit x86-64 program");
  EXPECT_EQ(pc::sys::KindText({32, 40}), "a 32-bit ARM program");
}

TEST_F(ProgramFileTest, TheThirtyTwoBitModeOfEachMachine) {
  EXPECT_EQ(pc::sys::ThirtyTwoBitKind({64, 62}), (ElfKind{32, 3}));
  EXPECT_EQ(pc::sys::ThirtyTwoBitKind({64, 183}), (ElfKind{32, 40}));
  EXPECT_EQ(pc::sys::ThirtyTwoBitKind({32, 3}), (ElfKind{32, 3}));
  EXPECT_EQ(pc::sys::ThirtyTwoBitKind({32, 40}), (ElfKind{32, 40}));
  EXPECT_EQ(pc::sys::ThirtyTwoBitKind({64, 243}), std::nullopt) << "no 32-bit mode known";
  const std::optional<ElfKind> own = pc::sys::OwnKind();
  ASSERT_TRUE(own) << "this test's own executable";
  EXPECT_TRUE(own->bits == 32 || own->bits == 64);
}

TEST_F(ProgramFileTest, SaysWhenItsNameNamesAnotherFileItChangedOrItWent) {
  Write("kv1.exe", ElfHead(64, true, 62));
  std::optional<ProgramFile> file = Open("kv1.exe");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Changed(), "");
  // Put in its place by a rename, as a package upgrade does.
  Write("new", ElfHead(64, true, 62));
  fs::rename(dir_ + "/new", dir_ + "/kv1.exe");
  EXPECT_EQ(file->Changed(), "another file is at its name now");
  // Written over where it is.
  file = Open("kv1.exe");
  ASSERT_TRUE(file);
  std::ofstream(dir_ + "/kv1.exe", std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(file->Changed(), "it was changed");
  fs::remove(dir_ + "/kv1.exe");
  EXPECT_EQ(file->Changed(), "it is gone");
}

TEST_F(ProgramFileTest, ALinkIsNotOpened) {
  Write("real", ElfHead(64, true, 62));
  fs::create_symlink(dir_ + "/real", dir_ + "/kv1.exe");
  int error = 0;
  EXPECT_FALSE(ProgramFile::Open(dir_, "kv1.exe", &error));
  EXPECT_EQ(error, ELOOP);
}

}  // namespace
