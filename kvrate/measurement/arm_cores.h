// The names of ARM processors, which /proc/cpuinfo gives only as an implementer's and a part's
// number on ARM: the common cores of phones, boards and servers by name, the others by their
// numbers.
#pragma once

#include <string>
#include <string_view>

namespace kv::rate {

// The cores a processor list of ARM shows, each kind once in the order they come ("Cortex-A72";
// "Cortex-A55 + Cortex-A76" for a big.LITTLE one; "implementer 0x41 part 0xd99" for a core of
// no known name); "" when the list names no ARM core.
std::string ArmProcessorName(std::string_view cpuinfo);

}  // namespace kv::rate
