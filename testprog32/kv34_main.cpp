// kv34.exe: the 32-bit test program, a static i386 executable that the host's 32-bit mode runs.
#include "testprog32/kv34.h"

int main(int argc, char** argv) { return kv::MAIN<kv::Kv34<kv::ClockHundredths>>(argc, argv); }
