// Placeholder of the demonstration screens until they land.
#include "frontend/info/topics.h"

namespace kv {

DemoEnd DemonstrationA(Session&) { return DemoEnd::kReturnToTopic; }
DemoEnd DemonstrationB(Session&) { return DemoEnd::kLeaveTopic; }

}  // namespace kv
