// lw-publish keygen PRIVATE PUBLIC: the publisher's Ed25519 signing key pair.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ed25519.h"
#include "platform/unique_fd.h"
#include "publish_options.h"
#include "verb.h"

namespace launchweave::publish {
namespace {

// Makes the publisher's signing key pair. KeygenVerb goes on only with two different paths that do
// not exist yet, then asks the platform for an Ed25519 pair. It writes the private PEM with mode
// 0600 and then the public PEM with mode 0644, each through WriteNewFile. WriteNewFile refuses an
// existing file or a link, and it deletes whatever it created when a later step fails. kRegistered
// adds the verb to lw-publish's table during static initialization.
constexpr char kKeygenHelp[] =
    "Makes a new Ed25519 key pair for signing releases: PRIVATE gets the private key (PEM,\n"
    "PKCS#8, readable by its owner only: mode 0600), PUBLIC the public key (PEM). Neither file\n"
    "may exist yet: a key is never overwritten.\n"
    "\n"
    "Keep PRIVATE offline (a machine or medium that serves nothing) and give it only to\n"
    "'lw-publish release --signing-key' (and 'lw-publish meta --signing-key'); stamp PUBLIC into\n"
    "the installer with 'lw-publish stub --public-key'. An installer that carries the key\n"
    "refuses anything its publisher did not sign with the private key.\n"
    "\n"
    "Exit status: 0 when both files were written, 1 when a file exists or cannot be written,\n"
    "2 for a usage error.\n";

// write may take fewer bytes than asked, so the loop moves past what was written until nothing is
// left. EINTR is retried, and a zero return counts as failure so the loop cannot spin forever.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Creates path (never through a link, never over an existing file) with exactly mode.
bool WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode,
                  std::string* error) {
  // O_CREAT|O_EXCL fails when the path exists, even if it appeared after KeygenVerb's access
  // check. O_NOFOLLOW refuses a symbolic link as the last part of the path.
  platform::UniqueFd fd(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // open's mode is narrowed by the umask, so fchmod sets the exact mode. fsync and a checked Close
  // make sure the key is on disk before success is reported. Any failure here unlinks the file
  // that was just created.
  if (fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), bytes) || fsync(fd.get()) != 0 ||
      fd.Close() != 0) {
    *error = path + ": " + std::strerror(errno);
    unlink(path.c_str());
    return false;
  }
  return true;
}

int KeygenVerb(const std::vector<std::string>& args) {
  ParsedOptions options;
  std::string error;
  if (!ParseOptions(args, {{"help", false}}, &options, &error)) {
    std::fprintf(stderr, "lw-publish keygen: %s\n", error.c_str());
    return kExitUsage;
  }
  if (options.Has("help")) {
    std::printf("Usage: lw-publish keygen PRIVATE PUBLIC\n\n%s", kKeygenHelp);
    return kExitOk;
  }
  // The same path twice would make the public write run into the private file just made.
  if (options.operands.size() != 2 || options.operands[0] == options.operands[1]) {
    std::fprintf(stderr,
                 "lw-publish keygen: expected two different files, PRIVATE and PUBLIC\n"
                 "Try 'lw-publish keygen --help'.\n");
    return kExitUsage;
  }
  const std::string& private_path = options.operands[0];
  const std::string& public_path = options.operands[1];
  for (const std::string& path : {private_path, public_path}) {
    // Anything but ENOENT is refused, including errors such as EACCES that leave it unclear
    // whether the file exists.
    if (access(path.c_str(), F_OK) == 0 || errno != ENOENT) {
      std::fprintf(stderr, "lw-publish keygen: %s exists; a key is never overwritten\n",
                   path.c_str());
      return kExitFailed;
    }
  }
  std::optional<platform::Ed25519KeyPair> pair = platform::GenerateEd25519KeyPair();
  if (!pair) {
    std::fprintf(stderr, "lw-publish keygen: OpenSSL could not make an Ed25519 key\n");
    return kExitFailed;
  }
  if (!WriteNewFile(private_path, pair->private_pem, 0600, &error)) {
    std::fprintf(stderr, "lw-publish keygen: %s\n", error.c_str());
    return kExitFailed;
  }
  if (!WriteNewFile(public_path, pair->public_pem, 0644, &error)) {
    std::fprintf(stderr, "lw-publish keygen: %s\n", error.c_str());
    unlink(private_path.c_str());  // half a pair is of no use
    return kExitFailed;
  }
  std::printf("%s: private key (keep it offline)\n%s: public key\n", private_path.c_str(),
              public_path.c_str());
  return kExitOk;
}

// Registration runs when the program starts, so main finds the verb without a list of its own.
const bool kRegistered = RegisterVerb({"keygen", "keygen PRIVATE PUBLIC",
                                       "make an Ed25519 key pair for signing releases", KeygenVerb,
                                       [] { std::fputs(kKeygenHelp, stdout); }});

}  // namespace
}  // namespace launchweave::publish
