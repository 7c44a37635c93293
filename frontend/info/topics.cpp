// Placeholder of the topic pages until they land.
#include "frontend/info/topics.h"

namespace kv {

void ShowTopic(Session&) {}

}  // namespace kv
