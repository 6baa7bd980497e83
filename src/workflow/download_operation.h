// The download operation: "download" starts DownloadThreadFunc, which skips a file that already
// has the expected CRC-32, refuses a read-only volume, downloads with retries (the verified,
// resumable download or the plain transfer), checks the CRC-32, may extract a ZIP package at
// once, and ends with one final call to the page. "stopDownload" asks the running transfer to
// stop; "initDownloadSize" asks the server for a resource's size.
//
// Threads: the handlers on the UI thread; DownloadThreadFunc and its reporter on threads of their
// own; DownloadFile blocks its caller (a worker thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "downloader/download_meta.h"
#include "htmlui/operation.h"
#include "platform/com/script_function.h"
#include "workflow/release_signature.h"

namespace launchweave::workflow {

class WorkflowHost;

struct DownloadWork {
  std::string url;
  std::string file;
  std::string crc;  // unsigned decimal CRC-32, or empty for no check
  bool secure = false;
  bool resume = false;
};

// Verified (resume) or plain transfer with retries; returns a result code. Also used by the
// self-update and the manifest refresh. A plain transfer whose answer is longer than max_bytes
// (what the file can legitimately be) ends at once with Failure; a verified one is bounded by
// the length its ".meta" announces. Refuses a plain http URL when the installer came over https.
// With the publisher's key stamped, the file is checked against its signature document
// (signed_as says which) before and after the transfer.
int32_t DownloadFile(WorkflowHost& host, const std::string& url, const std::string& file,
                     bool secure, bool resume, SignedAs signed_as = SignedAs::kPackage,
                     std::uint64_t max_bytes = downloader::kMaxDownloadLength);

void DownloadThreadFunc(WorkflowHost& host, const DownloadWork& work,
                        platform::ScriptFunction& callback);

// url + "?" (or "&" when url has a "?") + "timestamp=" + the UTC time as year, month, day, hour,
// minute, second and milliseconds. The milliseconds are zero-padded: a blank would not be a
// valid URL.
std::string TimestampedUrl(const std::string& url, int year, int month, int day, int hour,
                           int minute, int second, int millisecond);

// True when the volume holding path (its nearest existing folder) is mounted read-only; *folder
// is the folder that was examined.
bool IsVolumeReadOnly(const std::string& path, std::string* folder);

// "download", "stopDownload", "initDownloadSize".
htmlui::OperationTable DownloadOperations(const std::shared_ptr<WorkflowHost>& host);

}  // namespace launchweave::workflow
