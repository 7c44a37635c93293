// The topic pages of the information menu and the demonstration screens of topic 6.
#pragma once

#include "frontend/screen/session.h"

namespace kv {

void ShowTopic(Session& s);

// How a demonstration sequence ends: back to its topic, or out of ShowTopic at once.
enum class DemoEnd { kReturnToTopic, kLeaveTopic };
DemoEnd DemonstrationA(Session& s);
DemoEnd DemonstrationB(Session& s);

}  // namespace kv
