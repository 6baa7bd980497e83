// The real TrackerPage: a WebKit web view that is never shown, living on the UI thread. Its
// page gets a window.external of its own with only PostJSMessage (a WebKit script message
// handler); nothing of the installer's bridge or operations is reachable from it. It has its
// own ephemeral web context. Script dialogs are never shown (nobody could answer them); with
// alerting on their texts are reported and console messages go to standard output.
//
// TLS is verified as always; a server whose certificate chains to the CA file named by
// SSL_CERT_FILE (tests and the demo) is accepted for its host as well.
//
// Thread safety: UI thread only.
#pragma once

#include <memory>

#include "product/tracker_page.h"

namespace launchweave::product {

// nullptr when GTK cannot be initialised (no display).
std::unique_ptr<TrackerPage> CreateHiddenTrackerView(bool alerting_enabled,
                                                     TrackerPageEvents events);

}  // namespace launchweave::product
