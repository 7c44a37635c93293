// The floating-point type of the 16-bit programs' timing arithmetic, the coprocessor's
// precision: x87 extended, a 64-bit significand, on x86. ARM has no extended format; there the
// arithmetic runs in double, which gives the same single-precision rate unless the exact rate
// lies within double's rounding error of the boundary between two single-precision values.
#pragma once

#include <limits>

namespace kv {

#if defined(__i386__) || defined(__x86_64__)
using CoprocessorReal = long double;
static_assert(std::numeric_limits<CoprocessorReal>::digits == 64,
              "the 16-bit timing needs the x87's 64-bit significand");
#else
using CoprocessorReal = double;
#endif

}  // namespace kv
