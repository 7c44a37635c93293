// Placeholder of the error dialogs until they land.
#include "frontend/flow/error_dialog.h"

namespace kv {

void ErrorDialog(Session&, int) {}

}  // namespace kv
