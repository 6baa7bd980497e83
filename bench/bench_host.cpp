// The installer's window for the benchmarks: the real main window and bridge, with two
// operations for the bench pages. Prints "LOADED <CLOCK_MONOTONIC ns>" at the load event of
// the start page, and each text the page reports with "report"; "done" closes the window.
//   bench_host --pages=FOLDER --start=PAGE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "htmlui/main_window.h"
#include "htmlui/window_control.h"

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
  ExternalMethods methods(nullptr);
  const uint16_t kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  methods.RegisterMethod(
      "takesText",
      [&methods, kGet](uint16_t flags, const DispParams& params, Variant* result) {
        const HRESULT hr = methods.CheckInvocation(flags, kGet, params, {VT_BSTR});
        if (Failed(hr)) return hr;
        if (result != nullptr)
          *result = Variant::I4(static_cast<int32_t>(params.args[0].bstr.size()));
        return S_OK;
      },
      kGet);
  methods.RegisterMethod("report", [&methods](uint16_t flags, const DispParams& params, Variant*) {
    const HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {VT_BSTR});
    if (Failed(hr)) return hr;
    std::printf("%s\n", params.args[0].bstr.c_str());
    std::fflush(stdout);
    return S_OK;
  });
  methods.RegisterMethod("done", [&methods](uint16_t, const DispParams&, Variant*) {
    if (methods.window() != nullptr) methods.window()->RequestClose();
    return S_OK;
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
