// The implementers and parts of ARM cores, as the kernel numbers them in /proc/cpuinfo.
#include "kvrate/measurement/arm_cores.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace kv::rate {

namespace {

// An implementer's number with the name NameOf puts before a part number when kCores has no row
// for the part.
struct Implementer {
  unsigned id;
  const char* name;
};

// Both numbers together make the key, as each implementer numbers its own parts: 0xd01 is the
// Cortex-A32 under 0x41 but the Kunpeng 920 under 0x48.
struct Core {
  unsigned implementer, part;
  const char* name;
};

// An implementer needs no row in kCores to be of use here: 0x53 with part 0x001 comes out as
// "Samsung part 0x001".
constexpr Implementer kImplementers[] = {
    {0x41, "Arm"},       {0x42, "Broadcom"}, {0x43, "Cavium"},        {0x46, "Fujitsu"},
    {0x48, "HiSilicon"}, {0x4e, "NVIDIA"},   {0x50, "Applied Micro"}, {0x51, "Qualcomm"},
    {0x53, "Samsung"},   {0x56, "Marvell"},  {0x61, "Apple"},         {0x69, "Intel"},
    {0xc0, "Ampere"},
};

// NameOf takes the first row that matches, so the order is free as long as no pair of numbers
// stands here twice.
constexpr Core kCores[] = {
    // Arm's own: the 32-bit Cortex-A cores, then those of ARMv8 and later.
    {0x41, 0xc05, "Cortex-A5"},
    {0x41, 0xc07, "Cortex-A7"},
    {0x41, 0xc08, "Cortex-A8"},
    {0x41, 0xc09, "Cortex-A9"},
    {0x41, 0xc0d, "Cortex-A12"},
    {0x41, 0xc0e, "Cortex-A17"},
    {0x41, 0xc0f, "Cortex-A15"},
    {0x41, 0xd01, "Cortex-A32"},
    {0x41, 0xd03, "Cortex-A53"},
    {0x41, 0xd04, "Cortex-A35"},
    {0x41, 0xd05, "Cortex-A55"},
    {0x41, 0xd06, "Cortex-A65"},
    {0x41, 0xd07, "Cortex-A57"},
    {0x41, 0xd08, "Cortex-A72"},
    {0x41, 0xd09, "Cortex-A73"},
    {0x41, 0xd0a, "Cortex-A75"},
    {0x41, 0xd0b, "Cortex-A76"},
    {0x41, 0xd0c, "Neoverse N1"},
    {0x41, 0xd0d, "Cortex-A77"},
    {0x41, 0xd0e, "Cortex-A76AE"},
    {0x41, 0xd40, "Neoverse V1"},
    {0x41, 0xd41, "Cortex-A78"},
    {0x41, 0xd42, "Cortex-A78AE"},
    {0x41, 0xd43, "Cortex-A65AE"},
    {0x41, 0xd44, "Cortex-X1"},
    {0x41, 0xd46, "Cortex-A510"},
    {0x41, 0xd47, "Cortex-A710"},
    {0x41, 0xd48, "Cortex-X2"},
    {0x41, 0xd49, "Neoverse N2"},
    {0x41, 0xd4a, "Neoverse E1"},
    {0x41, 0xd4b, "Cortex-A78C"},
    {0x41, 0xd4c, "Cortex-X1C"},
    {0x41, 0xd4d, "Cortex-A715"},
    {0x41, 0xd4e, "Cortex-X3"},
    {0x41, 0xd4f, "Neoverse V2"},
    {0x41, 0xd80, "Cortex-A520"},
    {0x41, 0xd81, "Cortex-A720"},
    {0x41, 0xd82, "Cortex-X4"},
    {0x41, 0xd84, "Neoverse V3"},
    {0x41, 0xd85, "Cortex-X925"},
    {0x41, 0xd87, "Cortex-A725"},
    {0x41, 0xd8e, "Neoverse N3"},
    // The servers' and the others' own designs.
    {0x42, 0x516, "ThunderX2"},
    {0x43, 0x0a1, "ThunderX"},
    {0x43, 0x0af, "ThunderX2"},
    {0x46, 0x001, "A64FX"},
    {0x48, 0xd01, "Kunpeng 920 (TaiShan v110)"},
    {0x4e, 0x004, "Carmel"},
    {0x50, 0x000, "X-Gene"},
    {0x51, 0x800, "Kryo 2xx Gold"},
    {0x51, 0x801, "Kryo 2xx Silver"},
    {0x51, 0x802, "Kryo 3xx Gold"},
    {0x51, 0x803, "Kryo 3xx Silver"},
    {0x51, 0x804, "Kryo 4xx Gold"},
    {0x51, 0x805, "Kryo 4xx Silver"},
    {0x61, 0x022, "Apple M1 Icestorm"},
    {0x61, 0x023, "Apple M1 Firestorm"},
    {0x61, 0x032, "Apple M2 Blizzard"},
    {0x61, 0x033, "Apple M2 Avalanche"},
    {0xc0, 0xac3, "Ampere-1"},
    {0xc0, 0xac4, "Ampere-1a"},
};

// A number as the kernel writes it, "0x41" or "0xd08".
bool ParseHex(std::string_view text, unsigned& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  // std::from_chars takes no "0x" itself: it would read the 0, stop at the x and fail the test of
  // the end below. A bare "0x" keeps its prefix and is refused that way.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  // Digits without the prefix are read as hexadecimal too, so "10" gives 16. Empty text and a
  // number too large for unsigned come back as an error and leave value as it was.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// Falls back in steps: the core's name, then the implementer's name with the part's number, then
// both numbers.
std::string NameOf(unsigned implementer, unsigned part) {
  for (const Core& c : kCores) {
    if (c.implementer == implementer && c.part == part) return c.name;
  }
  // Padded to three digits, the width of the parts in kCores: part 1 gives "part 0x001".
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "part 0x%03x", part);
  for (const Implementer& i : kImplementers) {
    if (i.id == implementer) return std::string(i.name) + " " + numbers;
  }
  char unknown[32];
  std::snprintf(unknown, sizeof unknown, "implementer 0x%02x ", implementer);
  return unknown + std::string(numbers);
}

}  // namespace

// Collects the distinct pairs of implementer and part first and names them only at the end, so the
// text is read once however many processors it lists.
std::string ArmProcessorName(std::string_view cpuinfo) {
  // Each processor's block gives its implementer before its part.
  std::vector<std::pair<unsigned, unsigned>> kinds;
  std::istringstream in{std::string(cpuinfo)};
  std::string line;
  // Kept from line to line, since the two numbers stand on separate lines; a part is paired with
  // the last implementer read above it.
  std::optional<unsigned> implementer;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    // The blank lines between the processors' blocks end here.
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    unsigned value = 0;
    // Most values, such as a list of features, are no number, and their lines are dropped before
    // the key is looked at.
    if (!ParseHex(std::string_view(line).substr(colon + 1), value)) continue;
    if (key == "CPU implementer") {
      implementer = value;
    } else if (key == "CPU part" && implementer) {
      const std::pair<unsigned, unsigned> kind{*implementer, value};
      bool seen = false;
      // Eight cores of two kinds leave two entries, in the order first seen.
      for (const auto& k : kinds) seen = seen || k == kind;
      if (!seen) kinds.push_back(kind);
    }
  }
  std::string name;
  // The pairs 0x41, 0xd03 and 0x41, 0xd08 give "Cortex-A53 + Cortex-A72"; without pairs the name
  // stays "", on which ReadHostFacts turns to the "model name" line.
  for (const auto& [i, p] : kinds) name += (name.empty() ? "" : " + ") + NameOf(i, p);
  return name;
}

}  // namespace kv::rate
