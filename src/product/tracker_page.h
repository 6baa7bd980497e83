// TrackerPage: the hidden page that sends product-analytics events, as the tracker sees it. It
// loads the product-analytics page, calls the page's trackEvent(text) and passes on what the
// page posts through its window.external.PostJSMessage. The real one is a never-shown WebKit
// view (tracker_view.h); tests use fakes.
//
// Thread safety: UI thread only (GTK is single-threaded); every callback arrives there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/com/hresult.h"

namespace launchweave::product {

struct TrackerPageEvents {
  // The document has completed loading (an error page counts too).
  std::function<void()> on_loaded;
  // The page called window.external.PostJSMessage with this text.
  std::function<void(const std::string&)> on_message;
  // With alerting on: the text of a script dialog (alert, confirm, prompt) the page opened. The
  // page is never shown, so no dialog is; it is answered as dismissed.
  std::function<void(const std::string&)> on_alert;
};

class TrackerPage {
 public:
  virtual ~TrackerPage() = default;
  virtual void Load(const std::string& url) = 0;
  // Calls the page's global trackEvent with one text. done runs later with S_OK and the text the
  // function returned, or with the failure (DISP_E_UNKNOWNNAME when the page has no trackEvent,
  // DISP_E_EXCEPTION when it threw, E_FAIL without a document). done never runs after the page
  // object is gone.
  virtual void CallTrackEvent(const std::string& text,
                              std::function<void(platform::HRESULT, const std::string&)> done) = 0;
};

// Creates the page object (not yet loading); nullptr when it cannot be made (no display).
using TrackerPageFactory =
    std::function<std::unique_ptr<TrackerPage>(bool alerting_enabled, TrackerPageEvents events)>;

}  // namespace launchweave::product
