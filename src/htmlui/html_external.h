// HtmlExternal: the object the page sees as window.external. It takes the frozen operation table
// of an ExternalMethods object (walking it in name order, which fixes the dispatch ids), routes
// calls to its handlers, receives ZIP extraction progress, and keeps the window-size cache, the
// transfer flags and the last installer code.
//
// Thread safety: the dispatch methods, SetWindow and EnsureSize on the UI thread. The ZipReporter
// methods, the flags, zip_error() and the last installer code from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "htmlui/external_methods.h"
#include "htmlui/mshtml_external.h"
#include "support/zip_reporter.h"

namespace launchweave::htmlui {

class HtmlExternal : public MSHTMLExternal, public zip::ZipReporter {
 public:
  HtmlExternal() = default;

  // Run step: freezes the methods object's table and builds the dispatch and handler tables
  // from it. Called once, before the window opens.
  void SetMethods(ExternalMethods* methods);
  ExternalMethods* methods_object() const { return methods_; }

  // Also hands the window to the methods object when it changed.
  void SetWindow(WindowControl* window) override;
  void EnsureSize() override;

  size_t DispatchTableSize() const override { return names_.size(); }
  const std::string& DispatchName(size_t index) const override { return names_[index]; }
  platform::HRESULT CallEntry(size_t index, uint16_t flags, const platform::DispParams& params,
                              platform::Variant* result) override;
  // The invocation kind declared for the operation at a table position.
  uint16_t InvokeKind(size_t index) const { return handlers_[index].invoke_kind; }

  // Outer size in device pixels last given to the window; 0 before the first placement.
  int cached_width() const { return cached_width_; }
  int cached_height() const { return cached_height_; }
  void SetCachedSize(int width, int height) {
    cached_width_ = width;
    cached_height_ = height;
  }

  // Transfer flags shared with the download threads.
  void SetSizeProbe(bool value) { size_probe_.store(value); }
  bool size_probe() const { return size_probe_.load(); }
  void SetStopRequested(bool value) { stop_requested_.store(value); }
  bool stop_requested() const { return stop_requested_.load(); }

  // ZipReporter: progress goes to "installCurrent" and "installTotal"; an error is kept.
  void Progress(uint32_t done, uint32_t total) override;
  void Error(int32_t code) override { zip_error_.store(code); }
  int32_t zip_error() const { return zip_error_.load(); }

  // The last installer code, untranslated, stored by installs and uninstalls; 0 before any.
  void SetLastInstallError(uint32_t code) { last_install_error_.store(code); }
  uint32_t last_install_error() const { return last_install_error_.load(); }

 protected:
  ptrdiff_t FindOperation(const std::string& name) const override;

 private:
  ExternalMethods* methods_ = nullptr;
  std::vector<std::string> names_;
  std::vector<MethodEntry> handlers_;
  int cached_width_ = 0;
  int cached_height_ = 0;
  std::atomic<int32_t> zip_error_{0};
  std::atomic<bool> size_probe_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<uint32_t> last_install_error_{0};
};

}  // namespace launchweave::htmlui
