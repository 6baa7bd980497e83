/*
 * Holds the product context, which owns the tracking properties, flags and tracker, initialises
 * the tracker with the hardware id, and hands tracking events to detached threads that are counted
 * under a mutex. A condition variable wakes waiters when the count returns to zero. The destructor
 * and the closing event wait on it, so the tracker is neither released nor the closing event
 * decided while a thread still holds an event. MyExternalMethods creates the context once, in
 * StartTracking, and RegisterProductOperations does nothing before that.
 */
#include "product/my_external_methods.h"

#include <exception>
#include <thread>

#include "platform/text.h"
#include "product/hardware_id.h"
#include "product/product_operations.h"

namespace launchweave::product {
namespace {

constexpr auto kClosingPause = std::chrono::milliseconds(500);
constexpr size_t kBuildNumberField = 128;

}  // namespace

// properties_ is built from options_, which is declared before it and so is already initialised;
// the start values come from the injected device facts or from this machine.
ProductContext::ProductContext(htmlui::ExternalMethods& methods, ProductOptions options)
    : methods_(methods),
      options_(std::move(options)),
      properties_(
          DefaultTrackingProperties(options_.device ? *options_.device : ReadDeviceFacts())),
      tracker_(options_.tracker) {}

// Event threads use this object and its tracker, so the wait must come before the tracker is
// released.
ProductContext::~ProductContext() {
  WaitForEventThreads();
  tracker_.ReleaseTrackEvent();
}

void ProductContext::InitializeTracker() {
  if (flags_.tracker_ready) return;
  std::string hwid;
  // An injected id replaces the machine's own; ComputeHardwareId's false return is ignored because
  // it sets the id anyway.
  if (options_.hardware_id) {
    hwid = options_.hardware_id();
  } else {
    ComputeHardwareId(&hwid);
  }
  TrackerConfiguration configuration;
  configuration.product_name = "Quillmap";
  configuration.app_name = "Quillmap Windows";
  const std::string& build = properties_[kProductBuildNumber];
  // The build number is passed only if it is shorter than 128 UTF-16 units: 127 passes, 128 leaves
  // the field unset.
  if (platform::Utf8ToUtf16(build).size() < kBuildNumberField) configuration.build_number = build;
  configuration.license_type = -1;
  configuration.license_status = -1;
  configuration.hwid = hwid;
  tracker_.Initialize(&configuration);
  flags_.tracker_ready = true;
}

void ProductContext::StartEventThread(const std::string& event, const std::string& event_data) {
  // Marked at hand-off: a closing event due before this thread runs must see it.
  if (platform::EqualsIgnoreCase(event, kCompletedEvent)) flags_.completion_tracked = true;
  {
    std::lock_guard lock(threads_mutex_);
    // The count goes up before the thread exists, so a WaitForEventThreads straight after this
    // call cannot see zero while the thread has yet to start.
    ++running_threads_;
  }
  try {
    std::thread([this, event, event_data] { EventThread(event, event_data); }).detach();
  } catch (const std::exception& error) {
    methods_.Error("trackingByAnalyticsSDK: no thread: %s", error.what());
    std::lock_guard lock(threads_mutex_);
    --running_threads_;
  }
}

void ProductContext::EventThread(const std::string& event, const std::string& event_data) {
  try {
    methods_.Debug("TrackingByAnalyticsSDKThreadFunc: event=\"%s\", properties=\"%s\"",
                   event.c_str(), event_data.c_str());
    if (platform::EqualsIgnoreCase(event, kCompletedEvent)) flags_.completion_tracked = true;
    if (tracker_.TrackProductEvent(event, event_data) != kTrackOk) {
      methods_.Debug("TrackingByAnalyticsSDKThreadFunc: tracking failed!");
    }
  } catch (...) {
    methods_.Error("TrackingByAnalyticsSDKThreadFunc failed");
  }
  // The count drops even when tracking threw, and the thread that brings it to zero wakes every
  // waiter.
  std::lock_guard lock(threads_mutex_);
  if (--running_threads_ == 0) threads_done_.notify_all();
}

void ProductContext::WaitForEventThreads() {
  std::unique_lock lock(threads_mutex_);
  threads_done_.wait(lock, [this] { return running_threads_ == 0; });
}

void ProductContext::SendClosingEvent(bool crashed) {
  WaitForEventThreads();
  // Any completed event already handed off, including one sent by the page, suppresses this one.
  if (flags_.completion_tracked) return;
  const std::string data = ClosingStatusText(crashed) + BuildTrackingString(properties_);
  flags_.completion_tracked = true;
  tracker_.TrackProductEvent(kCompletedEvent, data);
  // The tracker's page lives on this thread: it goes on working through the pause.
  PumpMainContext(kClosingPause);
}

MyExternalMethods::MyExternalMethods(Framework* framework, ProductOptions options, Logger* logger)
    : ExternalMethods(framework, logger), options_(std::move(options)) {}

MyExternalMethods::~MyExternalMethods() { product_.reset(); }

void MyExternalMethods::StartTracking() {
  if (product_) return;
  product_ = std::make_unique<ProductContext>(*this, options_);
  product_->InitializeTracker();
}

void MyExternalMethods::RegisterProductOperations() {
  if (product_) product::RegisterProductOperations(*this, *product_);
}

}  // namespace launchweave::product
