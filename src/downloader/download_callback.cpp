/*
 * Turns transfer notifications into property updates and aborts: when data begins, the total is
 * stored and a size-only probe aborts at once; each later data step stores the bytes so far and
 * records that data arrived.
 */
#include "downloader/download_callback.h"

namespace launchweave::core {

namespace lwp = platform;

downloader::HRESULT DownloadCallback::OnProgress(std::uint64_t progress, std::uint64_t maximum,
                                                 std::uint32_t status) {
  switch (status) {
    case downloader::BINDSTATUS_BEGINDOWNLOADDATA:
      properties_->SetProperty("downloadTotal", std::to_string(maximum));
      if (control_->SizeProbe()) return lwp::E_ABORT;
      break;
    case downloader::BINDSTATUS_DOWNLOADINGDATA:
    case downloader::BINDSTATUS_ENDDOWNLOADDATA:
      progressed_ = true;
      properties_->SetProperty("downloadCurrent", std::to_string(progress));
      break;
    default:
      break;
  }
  // Any notification, including the ones ignored above, ends the transfer once a stop was asked.
  return control_->StopRequested() ? lwp::E_ABORT : lwp::S_OK;
}

downloader::HRESULT DownloadCallback::OnStopBinding(downloader::HRESULT) { return lwp::S_OK; }

}  // namespace launchweave::core
