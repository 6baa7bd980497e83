#include "operations/msi_product_version.h"

#include <libmsi.h>

#include <memory>

#include "platform/text.h"

namespace launchweave::operations {
namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// One GError slot reused for each call: emptied before every call, freed at the end.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { Clear(); }
  GError** Fresh() {
    Clear();
    return &raw_;
  }

 private:
  void Clear() {
    if (raw_ != nullptr) g_error_free(raw_);
    raw_ = nullptr;
  }
  GError* raw_ = nullptr;
};

constexpr size_t kValueChars = 255;  // the design's buffer of 256 characters

}  // namespace

std::optional<std::string> ReadMsiProductVersion(const std::string& path) {
  ErrorSlot error;
  // libmsi_database_new may return NULL without an error on a file that is not a package.
  GObjectPtr<LibmsiDatabase> database(
      libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, error.Fresh()));
  if (!database) return std::nullopt;
  GObjectPtr<LibmsiQuery> query(libmsi_query_new(
      database.get(), "SELECT * FROM Property WHERE Property = 'ProductVersion'", error.Fresh()));
  if (!query) return std::nullopt;
  bool executed = libmsi_query_execute(query.get(), nullptr, error.Fresh());
  if (!executed) return std::nullopt;
  GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), error.Fresh()));
  libmsi_query_close(query.get(), nullptr);
  if (!record) return std::nullopt;
  gchar* value = libmsi_record_get_string(record.get(), 2);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  g_free(value);
  // A value that does not fit the buffer is a failure, not a shorter version.
  if (platform::Utf8ToUtf16(text).size() > kValueChars) return std::nullopt;
  return text;
}

}  // namespace launchweave::operations
