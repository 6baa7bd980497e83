// The installer's window for the benchmarks: the real main window and bridge, with two
// operations for the bench pages. Prints "LOADED <CLOCK_MONOTONIC ns>" at the load event of
// the start page, and each text the page reports with "report"; "done" closes the window.
//   bench_host --pages=FOLDER --start=PAGE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "htmlui/main_window.h"
#include "htmlui/window_control.h"
#include "platform/temp_folder.h"

using namespace launchweave::htmlui;
using namespace launchweave::platform;

namespace {

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static bool first = true;
  if (!first) return;
  first = false;
  std::printf("LOADED %lld\n", MonotonicNs());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string pages;
  std::string start = "startup.html";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--pages=", 0) == 0) pages = arg.substr(8);
    if (arg.rfind("--start=", 0) == 0) start = arg.substr(8);
  }
  // A throw-away machine unless the caller named one: the install context reads the registry.
  if (std::getenv("LAUNCHWEAVE_ROOT") == nullptr) {
    if (auto folder = CreateUniqueTempFolder()) setenv("LAUNCHWEAVE_ROOT", folder->c_str(), 1);
  }
  ExternalMethods methods(OperationContext::Create(
      std::make_shared<launchweave::Logger>(), std::make_shared<launchweave::InstallContext>()));
  methods.Register(OperationTable{
      {"takesText",
       kMethodGet,
       {VT_BSTR},
       nullptr,
       [](OperationContext&, const ScriptArgs& args, Variant* result) {
         *result = Variant::I4(static_cast<int32_t>(args.Text(0).size()));
         return S_OK;
       }},
      {"report",
       kMethod,
       {VT_BSTR},
       nullptr,
       [](OperationContext&, const ScriptArgs& args, Variant*) {
         std::printf("%s\n", args.Text(0).c_str());
         std::fflush(stdout);
         return S_OK;
       }},
      {"done",
       kMethod,
       {},
       nullptr,
       [](OperationContext& context, const ScriptArgs&, Variant*) {
         if (context.window() != nullptr) context.window()->RequestClose();
         return S_OK;
       }},
  });
  HtmlExternal external;
  external.SetMethods(&methods);
  WindowOptions options;
  options.start_page = start;
  options.on_created = [](MainWindow& window) {
    g_signal_connect(window.view(), "load-changed", G_CALLBACK(&OnLoadChanged), nullptr);
  };
  return RunMainWindow(pages, external, options) == 0 ? 0 : 1;
}
