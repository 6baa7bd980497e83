// MyExternalMethods: the framework's operation table with what Quillmap adds to it: the install
// tracking properties, the product-analytics tracker, and nine operations of its own. The entry
// function builds it, lets it start its tracker and register its operations, sends its closing
// event after the run, and destroys it last (which releases the tracker).
//
// Thread safety: UI thread, except the event threads that trackingByAnalyticsSDK starts (they
// see only finished copies of the event data and the tracker).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "htmlui/external_methods.h"
#include "product/product_tracker.h"
#include "product/tracking_properties.h"

namespace launchweave::product {

struct TrackingFlags {
  std::atomic<bool> tracker_ready{false};
  // An "install.completed" event has been handed to the tracker.
  std::atomic<bool> completion_tracked{false};
};

struct ProductOptions {
  TrackerOptions tracker;
  // The start values' facts; default: this machine (ReadDeviceFacts).
  std::optional<DeviceFacts> device;
  // The hardware id; default: computed from this machine (ComputeHardwareId).
  std::function<std::string()> hardware_id;
  // The processes isRunning looks at; default: /proc.
  std::string proc_root = "/proc";
};

// Everything the product operations work on, behind one object.
class ProductContext {
 public:
  ProductContext(htmlui::ExternalMethods& methods, ProductOptions options);
  ~ProductContext();
  ProductContext(const ProductContext&) = delete;
  ProductContext& operator=(const ProductContext&) = delete;

  TrackingProperties& properties() { return properties_; }
  TrackingFlags& flags() { return flags_; }
  ProductTracker& tracker() { return tracker_; }
  htmlui::ExternalMethods& methods() { return methods_; }
  const ProductOptions& options() const { return options_; }

  // Initialises the tracker once, with the build number as it stands now.
  void InitializeTracker();
  // trackingByAnalyticsSDK's hand-off: the event and its completed data go to a new thread.
  void StartEventThread(const std::string& event, const std::string& event_data);
  // Waits until every event thread has handed its event to the tracker.
  void WaitForEventThreads();
  // After the run: sends "install.completed" with the closing status unless the page did, then
  // lets the tracker work for half a second.
  void SendClosingEvent(bool crashed);

 private:
  void EventThread(const std::string& event, const std::string& event_data);

  htmlui::ExternalMethods& methods_;
  ProductOptions options_;
  TrackingProperties properties_;
  TrackingFlags flags_;
  ProductTracker tracker_;
  std::mutex threads_mutex_;
  std::condition_variable threads_done_;
  int running_threads_ = 0;
};

class MyExternalMethods : public htmlui::ExternalMethods {
 public:
  explicit MyExternalMethods(Framework* framework, ProductOptions options = {},
                             Logger* logger = nullptr);
  // Releases the tracker (its page may drain for up to 5 seconds).
  ~MyExternalMethods() override;

  // Construction hooks: the tracking properties with their start values, the flags and the
  // tracker; then the product's operations.
  void StartTracking();
  void RegisterProductOperations();
  // After the run.
  void SendClosingEvent(bool crashed) {
    if (product_) product_->SendClosingEvent(crashed);
  }

  // Null before StartTracking.
  ProductContext* product() { return product_.get(); }

 private:
  ProductOptions options_;
  std::unique_ptr<ProductContext> product_;
};

}  // namespace launchweave::product
