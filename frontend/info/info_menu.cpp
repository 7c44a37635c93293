// Placeholder of the information menu until it lands.
#include "frontend/info/info_menu.h"

namespace kv {

void InfoMenu(Session&) {}
void DrawMenu(Session&) {}
void MenuStep(Session&) {}
void OrderingTrap(Session&) {}

}  // namespace kv
