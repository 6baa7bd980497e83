// MSHTMLExternal: the generic IDispatchEx behaviour of window.external: names to dispatch ids,
// expandos (properties the script adds), and the routing of InvokeEx. The operations themselves
// come from the derived class through the dispatch table.
//
// Dispatch ids: operation i of the table has id i + 1; expando k has id k | 0x80000000.
// Lifetime is owned by the framework (shared_ptr), so there is no COM reference counting.
//
// Thread safety: UI thread only (the bridge calls it there); expandos need no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace launchweave::htmlui {

class WindowControl;

// IDispatchEx::GetDispID flags.
inline constexpr uint32_t fdexNameCaseSensitive = 0x1;
inline constexpr uint32_t fdexNameEnsure = 0x2;
inline constexpr uint32_t fdexNameImplicit = 0x4;
inline constexpr uint32_t fdexNameCaseInsensitive = 0x8;
inline constexpr uint32_t fdexNameNoDynamicProperties = 0x20;

inline constexpr int32_t kExpandoIdBit = static_cast<int32_t>(0x80000000U);

class MSHTMLExternal {
 public:
  MSHTMLExternal() = default;
  virtual ~MSHTMLExternal() = default;
  MSHTMLExternal(const MSHTMLExternal&) = delete;
  MSHTMLExternal& operator=(const MSHTMLExternal&) = delete;

  // Case-sensitive lookup of each name; -1 for unknown names, then DISP_E_UNKNOWNNAME.
  platform::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                                  std::vector<int32_t>* ids) const;
  platform::HRESULT GetDispID(const std::string& name, uint32_t flags, int32_t* id);
  // iid_is_null: whether the caller passed IID_NULL (else DISP_E_UNKNOWNINTERFACE).
  platform::HRESULT Invoke(int32_t id, bool iid_is_null, uint16_t flags,
                           const platform::DispParams& params, platform::Variant* result);
  platform::HRESULT InvokeEx(int32_t id, uint16_t flags, const platform::DispParams& params,
                             platform::Variant* result);
  platform::HRESULT DeleteMemberByName(const std::string& name, uint32_t flags);
  platform::HRESULT DeleteMemberByDispID(int32_t id);

  virtual void SetWindow(WindowControl* window) { window_ = window; }
  WindowControl* window() const { return window_; }
  virtual void EnsureSize() = 0;

  // The dispatch table: its size, the name of an entry, and the entry's call.
  virtual size_t DispatchTableSize() const = 0;
  virtual const std::string& DispatchName(size_t index) const = 0;
  virtual platform::HRESULT CallEntry(size_t index, uint16_t flags,
                                      const platform::DispParams& params,
                                      platform::Variant* result) = 0;

  size_t expando_count() const { return expandos_.size(); }

 protected:
  // Position of the operation in the table, case-sensitively; -1 when absent.
  virtual ptrdiff_t FindOperation(const std::string& name) const;

 private:
  struct Expando {
    std::string name;
    platform::Variant value;
    bool deleted = false;
  };
  ptrdiff_t FindExpando(const std::string& name, bool case_insensitive) const;

  std::vector<Expando> expandos_;
  WindowControl* window_ = nullptr;
};

}  // namespace launchweave::htmlui
