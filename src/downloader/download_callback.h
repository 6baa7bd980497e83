// core::DownloadCallback: the observer of a plain transfer (PullUrlToFile) that reports progress
// into the property store ("downloadTotal", "downloadCurrent") and aborts the transfer when the
// page asked only for the size or asked to stop.
//
// The flags and the store belong to the page-facing external object and the framework; this class
// sees them only through the two small interfaces below, so that they can be wired in there.
// Threads: called on the transfer's thread; the interfaces must be safe to use from it.
// Ownership: everything is borrowed and must outlive the transfer.
#pragma once

#include <string>

#include "downloader/pull_url_to_file.h"

namespace launchweave::core {

// The external object's two transfer flags.
class IDownloadControl {
 public:
  virtual bool SizeProbe() const = 0;      // only the size is wanted
  virtual bool StopRequested() const = 0;  // the page asked to stop

 protected:
  ~IDownloadControl() = default;
};

// The property store; numbers are stored as decimal text.
class IPropertySink {
 public:
  virtual void SetProperty(const std::string& name, const std::string& value) = 0;

 protected:
  ~IPropertySink() = default;
};

class DownloadCallback : public downloader::IBindStatusCallback {
 public:
  DownloadCallback(const IDownloadControl* control, IPropertySink* properties)
      : control_(control), properties_(properties) {}

  downloader::HRESULT OnProgress(std::uint64_t progress, std::uint64_t maximum,
                                 std::uint32_t status) override;
  downloader::HRESULT OnStopBinding(downloader::HRESULT) override;
  // A stop asked while nothing arrives ends the transfer too.
  bool ShouldAbort() override { return control_->StopRequested(); }

  // True once data arrived.
  bool progressed() const { return progressed_; }

 private:
  const IDownloadControl* control_;
  IPropertySink* properties_;
  bool progressed_ = false;
};

}  // namespace launchweave::core
