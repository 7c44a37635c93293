// The topic pages of the information menu and the demonstration screens of topic 6.
#pragma once

#include "frontend/info/info_session.h"

namespace kv {

// How ShowTopic ended: the chosen topic's pages were shown (to their end, or to an Esc on a
// page), or the menu's key was Esc, which closes the menu and shows nothing.
enum class TopicEnd { kShown, kMenuClosed };
// The pages of chosenTopic, after the menu's closing key menuKey.
TopicEnd ShowTopic(InfoSession& s);
// The pages of the ordering topic, which F3 shows without the menu.
void ShowOrderingTopic(InfoSession& s);

// How a demonstration sequence ends: back to its topic, or out of ShowTopic at once.
enum class DemoEnd { kReturnToTopic, kLeaveTopic };
DemoEnd DemonstrationA(InfoSession& s);
DemoEnd DemonstrationB(InfoSession& s);

}  // namespace kv
