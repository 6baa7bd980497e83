#include "htmlui/long_operation.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace launchweave::htmlui {

platform::HRESULT StartLongOperation(OperationContext& context, const char* thread_name,
                                     std::shared_ptr<platform::ScriptFunction> callback,
                                     LongOperationBody body) {
  if (callback == nullptr) return platform::E_POINTER;
  std::string name = thread_name;
  try {
    std::thread([context = context.shared_from_this(), name = std::move(name),
                 callback = std::move(callback), body = std::move(body)]() noexcept {
      try {
        body(*context, *callback);
      } catch (const std::exception& e) {
        context->Error("%s stopped by an exception: %s", name.c_str(), e.what());
      } catch (...) {
        context->Error("%s stopped by an unknown exception", name.c_str());
      }
    }).detach();
  } catch (const std::system_error&) {
    return platform::E_OUTOFMEMORY;
  }
  return platform::S_OK;
}

}  // namespace launchweave::htmlui
