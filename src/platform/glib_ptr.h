// Owners for GLib, GObject and libsoup objects: std::unique_ptr with the library's own release
// function, so that every early return and exception path gives its reference back.
// Header-only; include it only where GLib is linked.
//
//   GObjectPtr<SoupServer> server(soup_server_new(...));
//   GCharPtr text(g_strdup("..."));
//   GSourcePtr timer(g_timeout_source_new(100));  // destroyed (never runs again) and released
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace launchweave::platform {

// Calls Release on a non-null pointer.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* object) const noexcept {
    if (object != nullptr) Release(object);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<g_object_unref>>;

// Takes a new reference on an object someone else owns.
template <typename T>
GObjectPtr<T> RefObject(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using GCharPtr = std::unique_ptr<gchar, ReleaseWith<g_free>>;
using GListPtr = std::unique_ptr<GList, ReleaseWith<g_list_free>>;  // the list only
using GBytesPtr = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, ReleaseWith<g_error_free>>;
using GMainContextPtr = std::unique_ptr<GMainContext, ReleaseWith<g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, ReleaseWith<g_main_loop_unref>>;

// A GError out-parameter freed with the holder: f(..., &holder.error), then holder.Message().
struct GErrorHolder {
  GError* error = nullptr;
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string Message(const char* fallback) const {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
  }
};

inline GMainContextPtr RefContext(GMainContext* context) {
  return GMainContextPtr(context != nullptr ? g_main_context_ref(context) : nullptr);
}

// A source that may be attached: destroying it first means its callback never runs again (it
// is safe from within that callback too), then the reference is released.
inline void DestroySource(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using GSourcePtr = std::unique_ptr<GSource, ReleaseWith<DestroySource>>;

}  // namespace launchweave::platform
