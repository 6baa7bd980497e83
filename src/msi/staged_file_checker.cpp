/*
 * Runs one worker thread that takes queued files in order. For each key it records whether the
 * file starts like an ELF program or a #! script, and whether its MD5 matches the expected four
 * words. Add and the worker share the deque, the results map and closing_ under one mutex, and the
 * condition variable wakes the worker. Finish lets the worker drain the queue before joining,
 * while the destructor clears the queue first. A key added twice keeps the later result.
 */
#include "msi/staged_file_checker.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/unique_fd.h"

namespace launchweave::msi {
namespace {

StagedFileChecker::Result Check(const std::filesystem::path& path,
                                const std::optional<std::array<uint32_t, 4>>& expected) {
  StagedFileChecker::Result result;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A file that cannot be opened is not executable and passes only when there is no hash to
    // check.
    result.hash_matches = !expected;
    return result;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool hashing = expected && ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  unsigned char buffer[1 << 16];
  bool first = true;
  bool failed = false;
  for (;;) {
    // Without a hash to check only the first bytes matter.
    ssize_t n = read(fd.get(), buffer, hashing ? sizeof buffer : 4);
    // A read interrupted by a signal is retried; any other error ends the loop and fails the hash.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    if (first) {
      result.executable = (n >= 4 && std::memcmp(buffer,
                                                 "\x7f"
                                                 "ELF",
                                                 4) == 0) ||
                          (n >= 2 && buffer[0] == '#' && buffer[1] == '!');
      first = false;
    }
    if (!hashing) break;
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n));
  }
  if (!expected) return result;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A read error, a context that could not be set up or a digest that is not 16 bytes all count as
  // a mismatch.
  if (failed || !hashing || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16) {
    result.hash_matches = false;
    return result;
  }
  for (int i = 0; i < 4; ++i) {
    // Each expected word is four digest bytes taken little-endian: bytes 01 02 03 04 give
    // 0x04030201.
    uint32_t part = static_cast<uint32_t>(digest[4 * i]) |
                    static_cast<uint32_t>(digest[4 * i + 1]) << 8 |
                    static_cast<uint32_t>(digest[4 * i + 2]) << 16 |
                    static_cast<uint32_t>(digest[4 * i + 3]) << 24;
    if (part != (*expected)[static_cast<size_t>(i)]) result.hash_matches = false;
  }
  return result;
}

}  // namespace

StagedFileChecker::StagedFileChecker() : worker_([this] { Run(); }) {}

StagedFileChecker::~StagedFileChecker() {
  {
    // Given up (a cancel, a failure): the files still queued are not wanted.
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
    closing_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void StagedFileChecker::Add(const std::string& key, const std::filesystem::path& staged,
                            const std::optional<std::array<uint32_t, 4>>& expected_hash) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({key, staged, expected_hash});
  }
  wake_.notify_one();
}

std::map<std::string, StagedFileChecker::Result> StagedFileChecker::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  return results_;
}

void StagedFileChecker::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      // Returns only when closing with nothing queued, so Finish sees every job added before it,
      // while the destructor's clear stops the worker after the file in hand.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Result result = Check(job.staged, job.hash);
    std::lock_guard<std::mutex> lock(mutex_);
    results_[job.key] = result;
  }
}

}  // namespace launchweave::msi
