// The bridge script, embedded at build time from bridge_script.js. It holds the marker
// "%%LW_BASE%%" where the server's base URL goes (BridgeServer::BridgeScript fills it in).
#pragma once

namespace launchweave::htmlui {

const char* BridgeScriptSource();

}  // namespace launchweave::htmlui
