// Standard input, output and error kept open: a program started with one of them closed
// would otherwise give its number to the next file it opens, and write its messages there.
#pragma once

namespace pc::sys {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before anything else is
// opened; a bit for each one it opened (1 << fd).
int KeepStandardStreamsOpen();

}  // namespace pc::sys
