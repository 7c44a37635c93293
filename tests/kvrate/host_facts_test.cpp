// The host facts read from fixture trees of /proc and /sys, from this machine, and the
// build facts that CMake hands in.
#include "kvrate/measurement/host_facts.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <utility>
#include <vector>

#include "kvrate/measurement/arm_cores.h"
#include "pc/sys/processor.h"

namespace {

using kv::rate::HostFacts;
using kv::rate::KernelNames;
using kv::rate::ParseProcessorList;
using kv::rate::ReadHostFacts;

// Handed to ReadHostFacts in place of the running kernel's own names, so the fixture tests expect
// the same values on whatever machine runs them. Its x86_64 also goes along with the raspberry_pi4
// tree, where aarch64 is still the expected machine: emulatedOn follows the tree, not this field.
const KernelNames kKernel = {"Linux", "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1",
                             "x86_64", "bench7"};

std::string Host(const std::string& name) {
  return std::string(KV_RATE_FIXTURES) + "/hosts/" + name;
}

TEST(HostFacts, WorkstationTellsEveryFact) {
  const HostFacts h = ReadHostFacts(Host("workstation"), kKernel);
  EXPECT_EQ(h.hostName, "bench7");
  EXPECT_EQ(h.kernel, kKernel);
  EXPECT_EQ(h.processorModel, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(h.onlineProcessors, 8);
  // Usable processors are a list apart from the online count: 8 are online but five may be used,
  // with gaps at 4, 5 and 7. A position in the list is therefore no processor number; processor 6
  // stands at index 4.
  EXPECT_EQ(h.usableProcessors, (std::vector<int>{0, 1, 2, 3, 6}));
  // Without a pin the first usable processor is described: cpu0's cpufreq, in kHz.
  EXPECT_EQ(h.describedProcessor, 0);
  // The tree's kHz become MHz, so 3192000 reads as 3192.0. Whole numbers like these are exact in a
  // double, which lets plain equality do.
  EXPECT_EQ(h.frequencyMhz, 3192.0);
  EXPECT_EQ(h.maxFrequencyMhz, 4600.0);
  EXPECT_EQ(h.governor, "powersave");
  // ASSERT rather than EXPECT, since the next line dereferences the optional and must not run when
  // it is empty.
  ASSERT_TRUE(h.loadBefore.has_value());
  EXPECT_EQ(*h.loadBefore, (kv::rate::LoadAverage{0.52, 0.58, 0.59}));
  EXPECT_FALSE(h.hypervisor.cpuFlag);
  // Vendor and product are reported for a physical machine too; having them is not by itself a
  // sign of a hypervisor.
  EXPECT_EQ(h.hypervisor.dmiVendor, "Dell Inc.");
  EXPECT_EQ(h.hypervisor.dmiProduct, "OptiPlex 7060");
  EXPECT_FALSE(h.hypervisor.detected);
}

// An ARM kernel numbers its cores; a program of another instruction set than the kernel's runs
// under an emulator, which the kernel's machine tells (its arch file, or its processor list).
TEST(HostFacts, ArmCoresAreNamedAndAnEmulatorIsSeen) {
  const HostFacts pi = ReadHostFacts(Host("raspberry_pi4"), kKernel);
  EXPECT_EQ(pi.processorModel, "Cortex-A72");
  // The expected value depends on what this test program was built for. Where aarch64 runs
  // natively the Pi tree gives an empty string and the workstation tree gives x86_64; in an x86_64
  // build it is the other way round.
  EXPECT_EQ(pi.emulatedOn, pc::sys::RunsNativelyOn("aarch64") ? "" : "aarch64");
  const HostFacts pc = ReadHostFacts(Host("workstation"), kKernel);
  EXPECT_EQ(pc.emulatedOn, pc::sys::RunsNativelyOn("x86_64") ? "" : "x86_64");
}

TEST(ArmProcessorName, NamesEachKindOfCoreOnceOrGivesItsNumbers) {
  // Builds cpuinfo text with one block per pair of implementer and part, numbered from 0 and each
  // closed by a blank line, as an ARM kernel lays it out.
  auto cores = [](std::vector<std::pair<const char*, const char*>> list) {
    std::string text;
    int n = 0;
    for (const auto& [implementer, part] : list) {
      text += "processor\t: " + std::to_string(n++) + "\nCPU implementer\t: " + implementer +
              "\nCPU architecture: 8\nCPU part\t: " + part + "\nCPU revision\t: 1\n\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string cpuinfo;
    const char* expected;
  };
  // BigLittle has three blocks but two names, since a repeated core is named once and different
  // ones are joined by " + ". An unknown part is padded to three hex digits, so 0x1 becomes 0x001.
  // Text without an implementer gives an empty string, even when it has a model name.
  const Case cases[] = {
      {"RaspberryPi3", cores({{"0x41", "0xd03"}, {"0x41", "0xd03"}}), "Cortex-A53"},
      {"RaspberryPi5", cores({{"0x41", "0xd0b"}}), "Cortex-A76"},
      {"BigLittle", cores({{"0x41", "0xd05"}, {"0x41", "0xd05"}, {"0x41", "0xd0b"}}),
       "Cortex-A55 + Cortex-A76"},
      {"NeoverseN1", cores({{"0x41", "0xd0c"}}), "Neoverse N1"},
      {"NeoverseV1", cores({{"0x41", "0xd40"}}), "Neoverse V1"},
      {"NeoverseN2", cores({{"0x41", "0xd49"}}), "Neoverse N2"},
      {"Ampere", cores({{"0xc0", "0xac3"}}), "Ampere-1"},
      {"UnknownPartOfAKnownImplementer", cores({{"0x41", "0xd99"}}), "Arm part 0xd99"},
      {"UnknownImplementer", cores({{"0x7a", "0x1"}}), "implementer 0x7a part 0x001"},
      // A 32-bit kernel names the architecture's revision as the model; the cores say more.
      {"Armhf",
       "processor\t: 0\nmodel name\t: ARMv7 Processor rev 5 (v7l)\n" + cores({{"0x41", "0xc07"}}),
       "Cortex-A7"},
      {"X86", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R)\n", ""},
      {"Empty", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kv::rate::ArmProcessorName(c.cpuinfo), c.expected) << c.name;
}

TEST(HostFacts, PinnedProcessorIsTheOneDescribed) {
  // cpu6 has no scaling_cur_freq; its cpuinfo_cur_freq stands in.
  const HostFacts h = ReadHostFacts(Host("workstation"), kKernel, 6);
  // The third argument overrides the default choice, which for this same tree is processor 0;
  // frequency and governor then come from processor 6 as well.
  EXPECT_EQ(h.describedProcessor, 6);
  EXPECT_EQ(h.frequencyMhz, 800.0);
  EXPECT_EQ(h.governor, "performance");
}

// The host is both the fixture folder and the suffix of the test's name, so it must be unique and
// hold just letters, digits and underscores. An empty type or product means that none was found.
struct HypervisorCase {
  const char* host;
  bool detected;
  bool cpuFlag;
  const char* type;
  const char* product;
};

class HypervisorSigns : public ::testing::TestWithParam<HypervisorCase> {};

// One sign suffices: cloud_guest has the CPU flag, xen_guest a type without flag or product, and
// firmware_guest neither flag nor type, which leaves its product among the fields compared here.
// The last two hosts guard against false alarms.
TEST_P(HypervisorSigns, AreEachEnough) {
  const HypervisorCase c = GetParam();
  const HostFacts h = ReadHostFacts(Host(c.host), kKernel);
  EXPECT_EQ(h.hypervisor.detected, c.detected);
  EXPECT_EQ(h.hypervisor.cpuFlag, c.cpuFlag);
  EXPECT_EQ(h.hypervisor.type, c.type);
  EXPECT_EQ(h.hypervisor.dmiProduct, c.product);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HostFacts, HypervisorSigns, ::testing::Values(
    HypervisorCase{"cloud_guest",    true,  true,  "",    "Standard PC (Q35 + ICH9, 2009)"},
    HypervisorCase{"firmware_guest", true,  false, "",    "VMware Virtual Platform"},
    HypervisorCase{"xen_guest",      true,  false, "xen", ""},
    HypervisorCase{"workstation",    false, false, "",    "OptiPlex 7060"},
    HypervisorCase{"bare",           false, false, "",    ""}),
    [](const auto& info) { return std::string(info.param.host); });
// clang-format on

TEST(HostFacts, CloudGuestWithoutCpufreqHasNoFrequency) {
  const HostFacts h = ReadHostFacts(Host("cloud_guest"), kKernel);
  EXPECT_EQ(h.processorModel, "AMD EPYC 7B13");
  EXPECT_EQ(h.onlineProcessors, 1);
  EXPECT_EQ(h.usableProcessors, std::vector<int>{0});
  EXPECT_EQ(h.describedProcessor, 0);
  // An unknown frequency is an empty optional, not 0, so it can't be taken for a measured value;
  // the governor, a plain string, is empty instead.
  EXPECT_FALSE(h.frequencyMhz.has_value());
  EXPECT_FALSE(h.maxFrequencyMhz.has_value());
  EXPECT_EQ(h.governor, "");
}

TEST(HostFacts, AnEmptyTreeOrAMalformedFileLeavesFactsUnknown) {
  const HostFacts bare = ReadHostFacts(Host("bare"), kKernel);
  EXPECT_EQ(bare.processorModel, "");
  // The count has no optional, so 0 stands for unknown here. With no usable processor to choose
  // from, describedProcessor stays unset too.
  EXPECT_EQ(bare.onlineProcessors, 0);
  EXPECT_TRUE(bare.usableProcessors.empty());
  EXPECT_FALSE(bare.describedProcessor.has_value());
  EXPECT_FALSE(bare.loadBefore.has_value());
  EXPECT_EQ(bare.hostName, "bench7");  // the kernel's names do not come from the tree
  // This tree is not empty, as its type reads xen, yet a load that can't be read leaves the whole
  // value unset.
  EXPECT_FALSE(ReadHostFacts(Host("xen_guest"), kKernel).loadBefore.has_value());
}

// An empty vector is a valid list of no processors, while nullopt means the text was refused; the
// comparison keeps the two apart. Ranges include both ends, so "0-3,8,10-11" gives 4 + 1 + 2 = 7
// numbers. Reversed ranges, a number already covered (the 2 in "0-3,2") and empty items refuse the
// whole text.
struct ListCase {
  const char* text;
  std::optional<std::vector<int>> processors;
};

class ProcessorLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProcessorLists, ReadAsTheKernelWritesThem) {
  EXPECT_EQ(ParseProcessorList(GetParam().text), GetParam().processors);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HostFacts, ProcessorLists, ::testing::Values(
    ListCase{"0-3,8,10-11\n", std::vector<int>{0, 1, 2, 3, 8, 10, 11}},
    ListCase{"5",             std::vector<int>{5}},
    ListCase{"",              std::vector<int>{}},
    ListCase{"3-1",           std::nullopt},
    ListCase{"0-3,2",         std::nullopt},
    ListCase{"0,,1",          std::nullopt},
    ListCase{"a-b",           std::nullopt},
    ListCase{"-1",            std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
// clang-format on

TEST(HostFacts, ThisMachineAgreesWithTheSystemCalls) {
  // With "/" as the root, the same reader that took the fixture trees takes the real /proc and
  // /sys.
  const HostFacts h = ReadHostFacts("/", kv::rate::ReadKernelNames());
  EXPECT_EQ(h.kernel.name, "Linux");
  EXPECT_FALSE(h.hostName.empty());
  EXPECT_GT(h.onlineProcessors, 0);
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // Equal sizes, together with each listed processor being in the mask, make the two sets the same
  // as long as the list repeats none.
  EXPECT_EQ(static_cast<int>(h.usableProcessors.size()), CPU_COUNT(&set));
  for (int p : h.usableProcessors) EXPECT_TRUE(CPU_ISSET(p, &set)) << p;
}

TEST(BuildFacts, NameTheCompilerAndEachProgramsFlags) {
  const kv::rate::BuildFacts b = kv::rate::ThisBuild();
  EXPECT_FALSE(b.version.empty());
  EXPECT_NE(b.compiler.find_first_of("0123456789"), std::string::npos) << b.compiler;
  // The flags below are taken by position, so the count has to hold before indexes 0 to 2 are
  // used.
  ASSERT_EQ(b.programs.size(), 3u);
  const std::string kv1 = b.programs[0].flags, kv2 = b.programs[1].flags,
                    kv34 = b.programs[2].flags;
  EXPECT_EQ(b.programs[0].program, "kv1.exe");
  // Searched for as one string: the three flags must stand next to each other in this order.
  EXPECT_NE(kv1.find("-O2 -fwrapv -ffp-contract=off"), std::string::npos) << kv1;
  // Each names the instruction-set level it is built for, kv2.exe a later one than kv1.exe.
  EXPECT_NE(kv1.find("-march="), std::string::npos) << kv1;
  EXPECT_NE(kv2.find("-march="), std::string::npos) << kv2;
  EXPECT_NE(kv1, kv2);
  EXPECT_NE(kv34.find("-march="), std::string::npos) << kv34;
  EXPECT_NE(kv34.find("-static"), std::string::npos) << kv34;
  // The search matches any option starting with -W, so a linker option passed as -Wl, would fail
  // here as well as a warning.
  EXPECT_EQ(kv1.find("-W"), std::string::npos) << "warnings change no code: " << kv1;
}

}  // namespace
