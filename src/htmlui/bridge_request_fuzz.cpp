// Fuzz target for bridge requests: any body the page (or anything else on the loopback) may
// post must give an answer, never a crash, and never run a handler with arguments that fail its
// declared checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "htmlui/bridge_protocol.h"
#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "platform/temp_folder.h"

using namespace launchweave::htmlui;
using namespace launchweave::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ExternalMethods* methods = [] {
    // The install context reads the registry: that of a throw-away machine.
    if (auto folder = CreateUniqueTempFolder()) setenv("LAUNCHWEAVE_ROOT", folder->c_str(), 1);
    auto* m = new ExternalMethods(OperationContext::Create(
        std::make_shared<launchweave::Logger>(), std::make_shared<launchweave::InstallContext>()));
    m->Register(OperationTable{
        {"takesTextAndNumber",
         kMethodGet,
         {VT_BSTR, VT_I4},
         nullptr,
         [](OperationContext&, const ScriptArgs& args, Variant* result) {
           // Reached only with exactly a text and a number.
           if (args.size() != 2 || args.Type(0) != VT_BSTR || args.Type(1) != VT_I4) std::abort();
           *result = Variant::Bstr(args.Text(0));
           return S_OK;
         }},
        {"anything",
         kMethodGet,
         {VT_EMPTY},
         nullptr,
         [](OperationContext&, const ScriptArgs& args, Variant* result) {
           if (args.size() != 1) std::abort();
           *result = Variant::I4(args.Type(0));
           return S_OK;
         },
         ArgumentCheck::kCountOnly},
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
