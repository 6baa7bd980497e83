/*
 * Resolves script names to dispatch ids and routes calls by id. Ids from 1 up to the table size go
 * to the derived class's table through CallEntry, and ids with the top bit set index the expandos
 * vector. GetDispID searches the table first, then the expandos unless dynamic properties are
 * excluded, and with fdexNameEnsure it appends a new expando. An expando's id is its position,
 * which stays valid because entries are only marked deleted, never erased. InvokeEx reads, writes
 * or calls an expando's value, and DeleteMemberByName resolves through GetDispID before deleting
 * by id.
 */
#include "htmlui/mshtml_external.h"

#include <new>

#include "htmlui/ui_thread.h"
#include "platform/com/script_function.h"
#include "platform/text.h"

namespace launchweave::htmlui {

using platform::DispParams;
using platform::HRESULT;
using platform::Variant;

namespace {
// Capacity step: the vector is reserved 32 entries further each time its size reaches a multiple
// of 32, e.g. at sizes 0, 32 and 64.
constexpr size_t kExpandoGrowth = 32;
}

// Linear search; the position is one less than the dispatch id, so position 0 becomes id 1.
ptrdiff_t MSHTMLExternal::FindOperation(const std::string& name) const {
  for (size_t i = 0; i < DispatchTableSize(); ++i) {
    if (DispatchName(i) == name) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// Deleted entries still match, so GetDispID can revive them under fdexNameEnsure.
ptrdiff_t MSHTMLExternal::FindExpando(const std::string& name, bool case_insensitive) const {
  for (size_t i = 0; i < expandos_.size(); ++i) {
    const bool hit = case_insensitive ? platform::EqualsIgnoreCase(expandos_[i].name, name)
                                      : expandos_[i].name == name;
    if (hit) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

HRESULT MSHTMLExternal::GetIDsOfNames(const std::vector<std::string>& names,
                                      std::vector<int32_t>* ids) const {
  // Every slot starts as DISPID_UNKNOWN. An unknown name leaves its slot so and sets the overall
  // result, but the loop goes on, so later known names still get ids. Expandos are never looked up
  // here.
  ids->assign(names.size(), platform::DISPID_UNKNOWN);
  HRESULT hr = platform::S_OK;
  for (size_t n = 0; n < names.size(); ++n) {
    const ptrdiff_t index = FindOperation(names[n]);
    if (index < 0) {
      hr = platform::DISP_E_UNKNOWNNAME;
    } else {
      (*ids)[n] = static_cast<int32_t>(index + 1);
    }
  }
  return hr;
}

HRESULT MSHTMLExternal::GetDispID(const std::string& name, uint32_t flags, int32_t* id) {
  CheckUiThread("MSHTMLExternal::GetDispID");
  *id = platform::DISPID_UNKNOWN;
  const bool case_insensitive = (flags & fdexNameCaseInsensitive) != 0;
  if (case_insensitive) {
    // The case-insensitive path repeats FindOperation's scan with EqualsIgnoreCase; the first
    // match in table order wins.
    for (size_t i = 0; i < DispatchTableSize(); ++i) {
      if (platform::EqualsIgnoreCase(DispatchName(i), name)) {
        *id = static_cast<int32_t>(i + 1);
        return platform::S_OK;
      }
    }
  } else {
    const ptrdiff_t index = FindOperation(name);
    if (index >= 0) {
      *id = static_cast<int32_t>(index + 1);
      return platform::S_OK;
    }
  }

  // Expandos are searched with the same case rule as the table.
  if ((flags & fdexNameNoDynamicProperties) == 0) {
    const ptrdiff_t index = FindExpando(name, case_insensitive);
    if (index >= 0) {
      Expando& expando = expandos_[static_cast<size_t>(index)];
      // A deleted expando stays unknown unless the caller asks to ensure it. It is then revived
      // empty at its old position, so its old id is valid again.
      if (expando.deleted) {
        if ((flags & fdexNameEnsure) == 0) return platform::DISP_E_UNKNOWNNAME;
        expando.deleted = false;
        expando.value.Clear();
      }
      *id = static_cast<int32_t>(index) | kExpandoIdBit;
      return platform::S_OK;
    }
  }

  if ((flags & fdexNameEnsure) == 0) return platform::DISP_E_UNKNOWNNAME;

  try {
    // Only bad_alloc is caught; on failure *id stays DISPID_UNKNOWN and nothing is appended.
    if (expandos_.size() % kExpandoGrowth == 0)
      expandos_.reserve(expandos_.size() + kExpandoGrowth);
    expandos_.push_back(Expando{name, Variant(), false});
  } catch (const std::bad_alloc&) {
    return platform::E_OUTOFMEMORY;
  }
  *id = static_cast<int32_t>(expandos_.size() - 1) | kExpandoIdBit;
  return platform::S_OK;
}

HRESULT MSHTMLExternal::Invoke(int32_t id, bool iid_is_null, uint16_t flags,
                               const DispParams& params, Variant* result) {
  if (!iid_is_null) return platform::DISP_E_UNKNOWNINTERFACE;
  // Id 0 and negative ids wrap on the unsigned subtraction and fail the bound check, e.g. id 0
  // gives 0xFFFFFFFF.
  const uint32_t index = static_cast<uint32_t>(id) - 1U;
  if (index >= DispatchTableSize()) return platform::DISP_E_MEMBERNOTFOUND;
  return CallEntry(index, flags, params, result);
}

HRESULT MSHTMLExternal::InvokeEx(int32_t id, uint16_t flags, const DispParams& params,
                                 Variant* result) {
  CheckUiThread("MSHTMLExternal::InvokeEx");
  // Non-negative ids go to the table; Invoke still rejects id 0.
  if (id >= 0) return Invoke(id, true, flags, params, result);

  // Clearing the top bit gives the position, e.g. 0x80000003 gives 3; an id past the vector's end
  // is refused.
  const size_t index = static_cast<uint32_t>(id) & 0x7FFFFFFFU;
  if (index >= expandos_.size()) return platform::DISP_E_UNKNOWNNAME;
  Expando& expando = expandos_[index];

  // The first kind that applies decides: a get with a method bit reads the value.
  if ((flags & platform::DISPATCH_PROPERTYGET) != 0) {
    if (!params.args.empty()) return platform::DISP_E_BADPARAMCOUNT;
    if (result != nullptr) *result = expando.value;
    return platform::S_OK;
  }
  if ((flags & (platform::DISPATCH_PROPERTYPUT | platform::DISPATCH_PROPERTYPUTREF)) != 0) {
    // A put needs exactly one positional argument, and the single named argument must be
    // DISPID_PROPERTYPUT.
    if (params.args.size() != 1) return platform::DISP_E_BADPARAMCOUNT;
    if (params.named_args.size() != 1 || params.named_args[0] != platform::DISPID_PROPERTYPUT) {
      return platform::DISP_E_PARAMNOTFOUND;
    }
    expando.value = params.args[0];
    return platform::S_OK;
  }
  if ((flags & platform::DISPATCH_METHOD) != 0) {
    // Only a stored function is called, and *result is not written. Any other value makes the call
    // a succeeding no-op.
    if (expando.value.vt == platform::VT_DISPATCH && expando.value.dispatch != nullptr) {
      // Keep the function alive even if the call replaces the expando.
      auto function = expando.value.dispatch;
      return function->Invoke(params);
    }
    return platform::S_OK;
  }
  // Reached only when none of the get, put or method bits is set.
  return platform::E_NOTIMPL;
}

HRESULT MSHTMLExternal::DeleteMemberByName(const std::string& name, uint32_t flags) {
  int32_t id = platform::DISPID_UNKNOWN;
  // The lookup's result is ignored. An unknown name leaves id as DISPID_UNKNOWN, which the delete
  // answers with S_OK. With fdexNameEnsure, a new name is added first and then marked deleted.
  GetDispID(name, flags, &id);
  return DeleteMemberByDispID(id);
}

HRESULT MSHTMLExternal::DeleteMemberByDispID(int32_t id) {
  // Table operations cannot be deleted and answer S_FALSE; id 0 and ids past the table fall
  // through to S_OK.
  if (id > 0 && static_cast<size_t>(id) <= DispatchTableSize()) return platform::S_FALSE;
  if (id < 0 && id != platform::DISPID_UNKNOWN) {
    const size_t index = static_cast<uint32_t>(id) & 0x7FFFFFFFU;
    if (index < expandos_.size()) {
      // The slot is kept so that later expando ids stay stable; only its value is dropped.
      expandos_[index].value.Clear();
      expandos_[index].deleted = true;
    }
  }
  return platform::S_OK;
}

}  // namespace launchweave::htmlui
