// HtmlExternal: the object the page sees as window.external. It takes the frozen operation table
// of an ExternalMethods object (walking it in name order, which fixes the dispatch ids), routes
// calls to its handlers and keeps the window-size cache. What the operations share with their
// workers (transfer flags, ZIP progress, the last installer code) lives in their context
// (htmlui/operation_context.h).
//
// Ownership: the ExternalMethods object given to SetMethods must outlive this object's use of it
// (window changes and deferred calls); the dispatch table itself is a copy.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "htmlui/external_methods.h"
#include "htmlui/mshtml_external.h"

namespace launchweave::htmlui {

class HtmlExternal : public MSHTMLExternal {
 public:
  HtmlExternal() = default;

  // At the start of the run: freezes the methods object's table and builds the dispatch and handler tables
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

 protected:
  ptrdiff_t FindOperation(const std::string& name) const override;

 private:
  ExternalMethods* methods_ = nullptr;
  std::vector<std::string> names_;
  std::vector<MethodEntry> handlers_;
  int cached_width_ = 0;
  int cached_height_ = 0;
};

}  // namespace launchweave::htmlui
