// The topic pages of the information menu and the demonstration screens of topic 6.
#pragma once

#include "frontend/info/info_session.h"

namespace kv {

void ShowTopic(InfoSession& s);

// How a demonstration sequence ends: back to its topic, or out of ShowTopic at once.
enum class DemoEnd { kReturnToTopic, kLeaveTopic };
DemoEnd DemonstrationA(InfoSession& s);
DemoEnd DemonstrationB(InfoSession& s);

}  // namespace kv
