#include "platform/com/hresult.h"

#include <cstdio>
#include <iterator>

namespace launchweave::platform {

#define LW_HRESULT(name) \
  { name, #name }
const HresultEntry kHresultNames[] = {
    LW_HRESULT(S_OK),
    LW_HRESULT(S_FALSE),
    LW_HRESULT(E_NOTIMPL),
    LW_HRESULT(E_NOINTERFACE),
    LW_HRESULT(E_POINTER),
    LW_HRESULT(E_ABORT),
    LW_HRESULT(E_FAIL),
    LW_HRESULT(E_UNEXPECTED),
    LW_HRESULT(E_ACCESSDENIED),
    LW_HRESULT(E_HANDLE),
    LW_HRESULT(E_OUTOFMEMORY),
    LW_HRESULT(E_INVALIDARG),
    LW_HRESULT(STG_E_INVALIDPARAMETER),
    LW_HRESULT(E_PENDING),
    LW_HRESULT(RPC_E_DISCONNECTED),
    LW_HRESULT(DISP_E_UNKNOWNINTERFACE),
    LW_HRESULT(DISP_E_MEMBERNOTFOUND),
    LW_HRESULT(DISP_E_PARAMNOTFOUND),
    LW_HRESULT(DISP_E_TYPEMISMATCH),
    LW_HRESULT(DISP_E_UNKNOWNNAME),
    LW_HRESULT(DISP_E_BADVARTYPE),
    LW_HRESULT(DISP_E_EXCEPTION),
    LW_HRESULT(DISP_E_BADPARAMCOUNT),
    LW_HRESULT(HRESULT_FILE_NOT_FOUND),
};
#undef LW_HRESULT
const int kHresultNameCount = static_cast<int>(std::size(kHresultNames));

std::string HresultName(HRESULT hr) {
  for (int i = 0; i < kHresultNameCount; ++i) {
    if (kHresultNames[i].value == hr) return kHresultNames[i].name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

}  // namespace launchweave::platform
