// The facts of the host a run is made on, read from a root folder ("/" on the machine, a
// fixture tree in the tests) and the kernel's names, and the facts of this build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::rate {

// What uname tells: the kernel's name, release, version, the machine and the host name.
struct KernelNames {
  std::string name, release, version, machine, nodeName;
  bool operator==(const KernelNames&) const = default;
};

struct LoadAverage {
  double one = 0.0, five = 0.0, fifteen = 0.0;  // runnable tasks over 1, 5 and 15 minutes
  bool operator==(const LoadAverage&) const = default;
};

// The signs of a hypervisor; it runs under one when any of them says so.
struct Hypervisor {
  bool cpuFlag = false;    // the "hypervisor" flag of the processor
  std::string type;        // /sys/hypervisor/type, "" when absent
  std::string dmiVendor;   // the firmware's system vendor, "" when absent
  std::string dmiProduct;  // the firmware's product name, "" when absent
  bool detected = false;
  bool operator==(const Hypervisor&) const = default;
};

struct HostFacts {
  std::string hostName;
  // The processor's name: x86's model name, the cores of an ARM processor by name (or by their
  // numbers); "" when the system does not say.
  std::string processorModel;
  int onlineProcessors = 0;           // logical processors online, 0 when unknown
  std::vector<int> usableProcessors;  // those this process may run on
  // The processor whose frequency is given: the pinned one, else the first usable one.
  std::optional<int> describedProcessor;
  std::optional<double> frequencyMhz;     // its current frequency, where cpufreq tells
  std::optional<double> maxFrequencyMhz;  // its highest frequency, where cpufreq tells
  std::string governor;                   // its cpufreq governor, "" where none
  KernelNames kernel;
  std::optional<LoadAverage> loadBefore;  // the load average before the first pass
  Hypervisor hypervisor;
  // The kernel's machine ("x86_64") when the programs run under an emulator of their
  // instruction set (qemu-user, say), "" when they run on the processor itself.
  std::string emulatedOn;
  bool operator==(const HostFacts&) const = default;
};

// The compiler and flags of one test program.
struct ProgramBuild {
  std::string program, flags;
  bool operator==(const ProgramBuild&) const = default;
};

struct BuildFacts {
  std::string version;   // kvrate's version
  std::string compiler;  // the compiler of the test programs, "GNU 12.2.0"
  std::vector<ProgramBuild> programs;
  // The architecture the programs are built for, as Debian names it ("amd64", "arm64");
  // "" in a record that does not say.
  std::string architecture;
  bool operator==(const BuildFacts&) const = default;
};

// The facts under root. processor chooses the processor whose frequency is read (the pinned
// one); without it the first usable one.
HostFacts ReadHostFacts(const std::filesystem::path& root, const KernelNames& kernel,
                        std::optional<int> processor = std::nullopt);
// Makes processor the one the facts describe: its frequency and governor, read under root.
void DescribeProcessor(HostFacts& facts, const std::filesystem::path& root, int processor);

// The names uname(2) gives this machine.
KernelNames ReadKernelNames();

// The version of this kvrate and how its test programs were compiled.
BuildFacts ThisBuild();

// A processor list as the kernel writes it, "0-3,8,10-11"; none when it is malformed.
std::optional<std::vector<int>> ParseProcessorList(std::string_view text);

}  // namespace kv::rate
