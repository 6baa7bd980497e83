// Machine-scope data protection: what DPAPI's CryptProtectData with CRYPTPROTECT_LOCAL_MACHINE
// gives the design. Blobs are sealed with AES-256-GCM under a key derived (HKDF-SHA256) from the
// machine's identity (/etc/machine-id), so every account on this machine can open them and a
// blob copied from another machine fails to open. The optional entropy is bound to the blob as
// authenticated data: a different entropy fails to open it as well.
//
// Thread safety: any thread; no state is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launchweave::platform {

// The machine secret: the contents of /etc/machine-id (or /var/lib/dbus/machine-id), without
// surrounding blanks; nullopt when neither can be read or is empty.
std::optional<std::string> MachineSecret();

// Seals plain bytes; nullopt when no machine secret or no random nonce is available.
std::optional<std::string> ProtectData(std::string_view plain, std::string_view entropy);
// Opens a blob made by ProtectData on this machine with the same entropy; nullopt otherwise
// (wrong machine, wrong entropy, truncated or altered blob).
std::optional<std::string> UnprotectData(std::string_view blob, std::string_view entropy);

// The same with an explicit machine secret, so tests can play two machines.
std::optional<std::string> ProtectDataWithSecret(std::string_view secret, std::string_view plain,
                                                 std::string_view entropy);
std::optional<std::string> UnprotectDataWithSecret(std::string_view secret, std::string_view blob,
                                                   std::string_view entropy);

}  // namespace launchweave::platform
