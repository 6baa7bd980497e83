/*
 * Keeps a frozen snapshot of the ExternalMethods table for the page's external object. Names and
 * entries are copied into parallel vectors in UTF-16 name order, so a position identifies an
 * operation. FindOperation maps a name to its position by binary search, and CallEntry runs the
 * entry at a position. Window changes are passed on to the methods, so handlers see them too.
 */
#include "htmlui/html_external.h"

#include <algorithm>

#include "htmlui/window_control.h"

namespace launchweave::htmlui {

using platform::HRESULT;

void HtmlExternal::SetMethods(ExternalMethods* methods) {
  methods_ = methods;
  names_.clear();
  handlers_.clear();
  if (methods == nullptr) return;
  // Freezing first keeps the snapshot current, because no later registration can add a name.
  methods->Freeze();
  names_.reserve(methods->methods().size());
  handlers_.reserve(methods->methods().size());
  for (const auto& [name, entry] : methods->methods()) {
    names_.push_back(name);
    handlers_.push_back(entry);
  }
}

void HtmlExternal::SetWindow(WindowControl* window) {
  // Setting the current window again does nothing, so neither the base nor the methods are told
  // twice.
  if (window == this->window()) return;
  MSHTMLExternal::SetWindow(window);
  if (methods_ != nullptr) methods_->SetWindow(window);
}

void HtmlExternal::EnsureSize() {
  if (window() != nullptr) window()->EnsureSize();
}

HRESULT HtmlExternal::CallEntry(size_t index, uint16_t flags, const platform::DispParams& params,
                                platform::Variant* result) {
  // A position past the end and an entry without a handler both answer DISP_E_MEMBERNOTFOUND.
  if (index >= handlers_.size() || !handlers_[index].handler)
    return platform::DISP_E_MEMBERNOTFOUND;
  return handlers_[index].handler(flags, params, result);
}

ptrdiff_t HtmlExternal::FindOperation(const std::string& name) const {
  // names_ is sorted by UTF-16 code units, so a binary search finds the exact name.
  const auto it = std::lower_bound(names_.begin(), names_.end(), name, platform::Utf16Less);
  if (it == names_.end() || *it != name) return -1;
  return it - names_.begin();
}

}  // namespace launchweave::htmlui
