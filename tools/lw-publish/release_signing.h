// Signing what the publisher serves: the detached signature documents (FILE.meta.sig beside a
// block list, FILE.sig beside the manifest) made with the publisher's Ed25519 private key.
// Plain functions; main thread of lw-publish.
#pragma once

#include <optional>
#include <string>

namespace launchweave::publish {

// The private key in path; false with a reason when it cannot be read or is no Ed25519 private
// key. A key file that others can read is named in a warning on stderr.
bool ReadSigningKey(const std::string& path, std::string* private_pem, std::string* error);

// Writes signature_path (atomically, 0644): the signature of the file at signed_file, served as
// url_path, and, when described_file is given (signed_file is its block list), of that file's
// length and SHA-256.
bool WriteSignatureDocument(const std::string& signed_file, const std::string& url_path,
                            const std::optional<std::string>& described_file,
                            const std::string& private_pem, const std::string& signature_path,
                            std::string* error);

}  // namespace launchweave::publish
