// Reading the host facts from /proc and /sys under a root folder, and the build facts.
#include "kvrate/measurement/host_facts.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <utility>

#include "kvrate/measurement/arm_cores.h"
#include "pc/sys/files.h"
#include "pc/sys/processor.h"
#include "pc/version.h"

namespace kv::rate {

namespace {

// /proc/cpuinfo of a large machine runs to a few hundred kilobytes.
constexpr size_t kLongestFile = 4 << 20;

// None means the read failed; a file that was read but is empty gives "" instead.
std::optional<std::string> ReadText(const std::filesystem::path& path) {
  pc::sys::WholeFile file = pc::sys::ReadWholeFile(path.string(), kLongestFile);
  if (!file) return std::nullopt;
  return std::move(file.text);
}

// The result is a view into the caller's text, so it must not outlive that text; callers that keep
// it copy it into a string.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A file that can't be read and a blank first line both give "", which the facts use for "not
// known".
std::string ReadLine(const std::filesystem::path& path) {
  const std::optional<std::string> text = ReadText(path);
  if (!text) return "";
  // Without a line end find gives npos, and substr then takes the whole text.
  return std::string(Trimmed(std::string_view(*text).substr(0, text->find('\n'))));
}

// The whole text must be the number, blanks around it aside: "2400000\n" is read, "12 kB" is
// refused, and so are empty text and a value out of the type's range.
template <class Number>
std::optional<Number> ParseNumber(std::string_view text) {
  text = Trimmed(text);
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of the first "key : value" line with this key in a text such as /proc/cpuinfo
// or /proc/self/status.
std::optional<std::string> FieldOf(std::string_view text, std::string_view key) {
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The key must match as a whole, so "model" does not find the "model name" line. The line is
    // split at its first colon, so later ones stay in the value.
    if (Trimmed(std::string_view(line).substr(0, colon)) == key)
      return std::string(Trimmed(std::string_view(line).substr(colon + 1)));
  }
  return std::nullopt;
}

// Compares whole words, so a longer flag that merely contains the word does not count.
bool HasWord(std::string_view words, std::string_view word) {
  std::istringstream in{std::string(words)};
  std::string w;
  while (in >> w)
    if (w == word) return true;
  return false;
}

// Firmware names of virtual machines: QEMU and KVM, VMware, VirtualBox (innotek), Xen,
// Hyper-V ("Virtual Machine" by Microsoft), Bochs, Parallels, bhyve.
constexpr std::string_view kVirtualPlatforms[] = {
    "QEMU",  "KVM",       "VMware", "VirtualBox", "innotek", "Xen", "Virtual Machine",
    "Bochs", "Parallels", "BHYVE"};

// Looks for each name anywhere in the text, with case: "VMware, Inc." matches, "vmware" does not,
// and "" from an absent file matches none.
bool NamesVirtualPlatform(std::string_view name) {
  return std::any_of(std::begin(kVirtualPlatforms), std::end(kVirtualPlatforms),
                     [&](std::string_view v) { return name.find(v) != std::string_view::npos; });
}

std::optional<double> KilohertzAsMegahertz(const std::filesystem::path& path) {
  const std::optional<std::string> text = ReadText(path);
  if (!text) return std::nullopt;
  const std::optional<long long> khz = ParseNumber<long long>(*text);
  // Zero or less is taken as unknown, so a caller never gets a frequency that is not positive.
  if (!khz || *khz <= 0) return std::nullopt;
  // cpufreq's files count in kilohertz: 2400000 becomes 2400.0 MHz.
  return static_cast<double>(*khz) / 1000.0;
}

// Only the first three words are read: "0.52 0.40 0.31 1/523 4242" gives 0.52, 0.40 and 0.31. If
// one of them is no number, there is no load at all.
std::optional<LoadAverage> ParseLoadAverage(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return std::nullopt;
  const auto a = ParseNumber<double>(one), b = ParseNumber<double>(five),
             c = ParseNumber<double>(fifteen);
  if (!a || !b || !c) return std::nullopt;
  return LoadAverage{*a, *b, *c};
}

}  // namespace

// Gives the numbers one by one and strictly ascending: "0-2,5" becomes 0, 1, 2, 5.
std::optional<std::vector<int>> ParseProcessorList(std::string_view text) {
  text = Trimmed(text);
  std::vector<int> list;
  // Empty text is a valid list without processors, not a malformed one.
  if (text.empty()) return list;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const size_t dash = item.find('-');
    const auto first = ParseNumber<int>(item.substr(0, dash));
    const auto last =
        dash == std::string_view::npos ? first : ParseNumber<int>(item.substr(dash + 1));
    // A trailing comma or a leading dash leaves an empty number, which ParseNumber refuses; "3-1"
    // fails as a range that runs backwards.
    if (!first || !last || *first < 0 || *last < *first) return std::nullopt;
    // Refuses duplicates and overlaps such as "0-3,2", so the size of the list is the count of
    // processors and its front is the lowest.
    if (!list.empty() && *first <= list.back()) return std::nullopt;
    for (int p = *first; p <= *last; ++p) list.push_back(p);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return list;
}

// Sets all its fields, also where a file is missing, so a second call for another processor leaves
// nothing of the first behind.
void DescribeProcessor(HostFacts& facts, const std::filesystem::path& root, int processor) {
  facts.describedProcessor = processor;
  const std::filesystem::path freq =
      root / ("sys/devices/system/cpu/cpu" + std::to_string(processor) + "/cpufreq");
  facts.frequencyMhz = KilohertzAsMegahertz(freq / "scaling_cur_freq");
  // The second file is asked only when the first gives no usable number.
  if (!facts.frequencyMhz) facts.frequencyMhz = KilohertzAsMegahertz(freq / "cpuinfo_cur_freq");
  facts.maxFrequencyMhz = KilohertzAsMegahertz(freq / "cpuinfo_max_freq");
  facts.governor = ReadLine(freq / "scaling_governor");
}

HostFacts ReadHostFacts(const std::filesystem::path& root, const KernelNames& kernel,
                        std::optional<int> processor) {
  HostFacts facts;
  facts.kernel = kernel;
  facts.hostName = kernel.nodeName;

  // An unreadable file becomes "", in which the lookups below find nothing, so their facts keep
  // their empty values.
  const std::string cpuinfo = ReadText(root / "proc/cpuinfo").value_or("");
  // An ARM kernel numbers the cores (a 32-bit one names only the architecture's revision).
  facts.processorModel = ArmProcessorName(cpuinfo);
  if (facts.processorModel.empty())
    facts.processorModel = FieldOf(cpuinfo, "model name").value_or("");
  facts.emulatedOn = pc::sys::EmulatingKernel(root).value_or("");
  facts.hypervisor.cpuFlag = HasWord(FieldOf(cpuinfo, "flags").value_or(""), "hypervisor");

  // The paths under root have no leading slash: joining an absolute path with / would drop root
  // and read the real machine instead of a fixture tree.
  const std::string cpu = "sys/devices/system/cpu/";
  // An unreadable, malformed or empty list leaves the count at 0, for unknown; "0-3,8" gives 5.
  if (auto online = ParseProcessorList(ReadLine(root / (cpu + "online")));
      online && !online->empty())
    facts.onlineProcessors = static_cast<int>(online->size());
  const std::string status = ReadText(root / "proc/self/status").value_or("");
  if (auto usable = ParseProcessorList(FieldOf(status, "Cpus_allowed_list").value_or("")))
    facts.usableProcessors = *usable;

  // Needs usableProcessors filled in above. The caller's choice goes first; otherwise the lowest
  // usable one is taken, and with neither the frequency and governor stay unset.
  if (!processor && !facts.usableProcessors.empty()) processor = facts.usableProcessors.front();
  if (processor) DescribeProcessor(facts, root, *processor);

  if (std::optional<std::string> load = ReadText(root / "proc/loadavg"))
    facts.loadBefore = ParseLoadAverage(*load);

  Hypervisor& h = facts.hypervisor;
  h.type = ReadLine(root / "sys/hypervisor/type");
  h.dmiVendor = ReadLine(root / "sys/class/dmi/id/sys_vendor");
  h.dmiProduct = ReadLine(root / "sys/class/dmi/id/product_name");
  // One sign is enough, and each may be missing: a guest without the processor's flag is still
  // found by its firmware's names.
  h.detected = h.cpuFlag || !h.type.empty() || NamesVirtualPlatform(h.dmiVendor) ||
               NamesVirtualPlatform(h.dmiProduct);
  return facts;
}

KernelNames ReadKernelNames() {
  utsname names{};
  // On failure every name is empty.
  if (uname(&names) != 0) return {};
  // Filled by position in the order of KernelNames, which puts nodeName last, unlike utsname; all
  // are strings, so the compiler would not notice a swap.
  return {names.sysname, names.release, names.version, names.machine, names.nodename};
}

// Also filled by position, so the values must follow the order of the fields in BuildFacts and
// ProgramBuild.
BuildFacts ThisBuild() {
  return {KV_VERSION,
          KV_COMPILER,
          {{"kv1.exe", KV_KV1_FLAGS}, {"kv2.exe", KV_KV2_FLAGS}, {"kv34.exe", KV_KV34_FLAGS}},
          pc::sys::ProgramArchitecture()};
}

}  // namespace kv::rate
