// Fuzz target for bridge requests: any body the page (or anything else on the loopback) may
// post must give an answer, never a crash, and never run a handler with arguments that fail its
// declared checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "htmlui/bridge_protocol.h"
#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"

using namespace launchweave::htmlui;
using namespace launchweave::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ExternalMethods* methods = [] {
    auto* m = new ExternalMethods(nullptr);
    m->RegisterMethod(
        "takesTextAndNumber",
        [m](uint16_t flags, const DispParams& params, Variant* result) {
          const HRESULT hr = m->CheckInvocation(flags, 3, params, {VT_I4, VT_BSTR});
          if (Failed(hr)) return hr;
          // Reached only with exactly a text and a number.
          if (params.args[0].vt != VT_I4 || params.args[1].vt != VT_BSTR) std::abort();
          if (result != nullptr) *result = params.args[1];
          return S_OK;
        },
        3);
    m->RegisterMethod("anything", [](uint16_t, const DispParams& params, Variant* result) {
      if (result != nullptr && !params.args.empty()) *result = params.args.back();
      return S_OK;
    });
    return m;
  }();
  static HtmlExternal* external = [] {
    auto* e = new HtmlExternal();
    e->SetMethods(methods);
    return e;
  }();
  BridgeProtocol protocol(*external, nullptr);
  const BridgeProtocol::Reply reply =
      protocol.HandleText(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)ToWireText(reply.body);
  return 0;
}
