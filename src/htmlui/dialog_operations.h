// Operations that wait on the user through a dialog modal to the main window. Each shows a
// non-blocking dialog, defers its answer (ExternalMethods::Defer) and completes it from the
// dialog's response, so the main loop keeps running while the page's call waits.
//
// Thread safety: UI thread (they are operation handlers).
#pragma once

#include <cstdint>

#include "htmlui/external_methods.h"

namespace launchweave::htmlui {

// "messageBox"(text, caption): an OK box; no result. Logs "ZSMessageBox: %s %s" before the box.
platform::HRESULT OnMessageBox(ExternalMethods& methods, uint16_t flags,
                               const platform::DispParams& params, platform::Variant* result);

// Registers the dialog operations above on the table.
void RegisterDialogOperations(ExternalMethods& methods);

}  // namespace launchweave::htmlui
