// The message boxes: operations that wait on the user through a dialog modal to the main window.
// Each shows a non-blocking dialog, defers its answer (OperationContext::Defer) and completes it
// from the dialog's response, so the main loop keeps running while the page's call waits.
//
// Thread safety: UI thread (they are operation handlers).
#pragma once

#include "htmlui/operation.h"

namespace launchweave::htmlui {

// "messageBox"(text, caption): an OK box; no result. Logs "ZSMessageBox: %s %s" before the box.
// "confirmMessageBox"(text, caption): an OK/Cancel box; true for OK. Without a window the
// message box answers at once and the confirmation answers Cancel.
OperationTable DialogOperations();

}  // namespace launchweave::htmlui
