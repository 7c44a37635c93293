// kv1.exe and kv2.exe: the 16-bit test program, one source built for two instruction-set levels.
#include <cstdio>

#include "testprog/dos_clock.h"
#include "testprog/proc0_16.h"
#include "testprog/test_program.h"

namespace {

struct Kv16 {
#if KV_BUILD == 2
  static constexpr char kName[] = "KV2.EXE";
  static constexpr char kRefusalLine[] = " KV2.EXE can not run in stand-alone mode,";
#else
  static constexpr char kName[] = "KV1.EXE";
  static constexpr char kRefusalLine[] = " KV1.EXE can not run in stand-alone mode,";
#endif
  static bool IsLeadingSpace(char c) { return kv::IsBlankOrTab(c); }
  static kv::Measurement PROC0() { return kv::PROC0<kv::Widths16, kv::dos::ClockMs>(); }
  static void ReportFailedWrite(double) {}  // kv1.exe and kv2.exe fail without a word
};

}  // namespace

int main(int argc, char** argv) { return kv::MAIN<Kv16>(argc, argv); }
