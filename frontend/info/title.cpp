// Placeholder of the title screen until it lands.
#include "frontend/info/title.h"

namespace kv {

void ShowTitle(Session&) {}

}  // namespace kv
