// PullUrlToFile: the plain (not resumable) transfer of a URL into a newly created file, blocking
// the calling thread until the transfer has ended. Used for plain downloads and for finding out a
// resource's size. The announced length sizes the file at the start; a body shorter than announced
// gives S_FALSE with the file cut to what arrived; an inner callback can abort the transfer by
// answering a progress notification with a failure (E_ABORT), or at any moment, also while nothing
// arrives, through ShouldAbort. A symbolic link (or anything but a regular file) at the path is
// refused, never written through. An answer longer than max_bytes (announced or sent) ends the
// transfer with HRESULT_FILE_TOO_LARGE, the file cut at max_bytes at most. An https transfer
// that is redirected off https ends with INET_E_REDIRECT_FAILED.
//
// Threads: everything, including the inner callback's calls, runs on the calling thread.
// Ownership: the inner callback is borrowed for the call and may be null.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"

namespace downloader {

using launchweave::platform::HRESULT;

enum BindStatus : std::uint32_t {
  BINDSTATUS_BEGINDOWNLOADDATA = 4,
  BINDSTATUS_DOWNLOADINGDATA = 5,
  BINDSTATUS_ENDDOWNLOADDATA = 6,
};

// The notifications of a plain transfer that its observer may act on.
class IBindStatusCallback {
 public:
  // A failure answer (E_ABORT) stops the transfer; the transfer's result is then that answer.
  virtual HRESULT OnProgress(std::uint64_t progress, std::uint64_t maximum,
                             std::uint32_t status) = 0;
  virtual HRESULT OnStopBinding(HRESULT result) = 0;
  // Asked about every 50 ms while the transfer runs, data or not; true ends it with E_ABORT (what
  // the binding's Abort does), so a stalled server cannot hold the caller.
  virtual bool ShouldAbort() { return false; }

 protected:
  ~IBindStatusCallback() = default;
};

// S_OK, S_FALSE (shorter than announced, file cut), E_ABORT (aborted by the callback), the
// HRESULT of a file error, or INET_E_* for the network (INET_E_RESOURCE_NOT_FOUND for 404, an
// unknown host or a server that refuses the connection, INET_E_CONNECTION_TIMEOUT, ...).
HRESULT PullUrlToFile(const std::string& url, const std::string& path, IBindStatusCallback* inner,
                      std::uint64_t max_bytes);

}  // namespace downloader
