#include "product/product_operations.h"

#include <memory>

#include "htmlui/pending_call.h"
#include "htmlui/window_control.h"
#include "operations/file_operations.h"
#include "platform/process_list.h"
#include "platform/system_folders.h"
#include "product/my_external_methods.h"
#include "product/office_version.h"
#include "product/tracking_properties.h"

namespace launchweave::product {

using htmlui::ArgumentCheck;
using htmlui::DialogButtons;
using htmlui::DialogResponse;
using htmlui::kMethod;
using htmlui::kMethodGet;
using htmlui::OperationContext;
using htmlui::ScriptArgs;
using htmlui::WithState;
using platform::HRESULT;
using platform::Variant;
using platform::VT_BOOL;
using platform::VT_BSTR;
using platform::VT_I4;

namespace {

// The box of isRunning, shown again after every Retry for as long as the program runs.
class RunningBox : public std::enable_shared_from_this<RunningBox> {
 public:
  RunningBox(std::shared_ptr<OperationContext> context,
             std::shared_ptr<htmlui::PendingCall> pending, std::string name, std::string caption,
             std::string message, std::string proc_root)
      : context_(std::move(context)),
        pending_(std::move(pending)),
        name_(std::move(name)),
        caption_(std::move(caption)),
        message_(std::move(message)),
        proc_root_(std::move(proc_root)) {}

  void Show() {
    htmlui::WindowControl* window = context_->window();
    if (window == nullptr) {
      // The window went away while the box was up: the user could not choose to go on.
      pending_->Complete(platform::S_OK, Variant::Bool(true));
      return;
    }
    window->ShowMessage(
        message_, caption_, DialogButtons::kRetryCancel,
        [self = shared_from_this()](DialogResponse response) { self->Answer(response); });
  }

 private:
  void Answer(DialogResponse response) {
    if (response != DialogResponse::kRetry) {
      pending_->Complete(platform::S_OK, Variant::Bool(true));
    } else if (IsProgramRunning(name_, proc_root_)) {
      Show();
    } else {
      pending_->Complete(platform::S_OK, Variant::Bool(false));
    }
  }

  std::shared_ptr<OperationContext> context_;
  std::shared_ptr<htmlui::PendingCall> pending_;
  std::string name_, caption_, message_, proc_root_;
};

HRESULT OnGetSourceID(OperationContext& context, const ScriptArgs& args, Variant* result) {
  // Without a result place nothing more happens.
  if (!args.result_wanted()) return platform::S_OK;
  *result = Variant::Bstr("");
  context.Debug("EMGetSourceID args %s, Result %s", args.Text(0).c_str(), "");
  return platform::S_OK;
}

HRESULT OnMinimizedWindow(OperationContext& context, const ScriptArgs&, Variant*) {
  if (context.window() != nullptr) context.window()->Minimize();
  return platform::S_OK;
}

HRESULT OnTrackingByAnalyticsSDK(ProductContext* const& product, OperationContext&,
                                 const ScriptArgs& args, Variant*) {
  const std::string tracking = BuildTrackingString(product->properties());
  product->StartEventThread(args.Text(0), CompleteEventData(args.Text(1), tracking));
  return platform::S_OK;
}

HRESULT OnSetTrackingProperty(ProductContext* const& product, OperationContext& context,
                              const ScriptArgs& args, Variant*) {
  const char* name = SetTrackingProperty(product->properties(), args.Int(0), args.Text(1));
  if (name != nullptr) context.Debug("EMSetTrackingProperty %s: %s", name, args.Text(1).c_str());
  return platform::S_OK;
}

// getSystemFolder and getSystemFolderEx take any invocation and ignore their arguments.
HRESULT OnGetSystemFolder(OperationContext&, const ScriptArgs&, Variant* result) {
  *result = Variant::Bstr(platform::SystemFolder().string());
  return platform::S_OK;
}

HRESULT OnGetOfficeVersion(OperationContext&, const ScriptArgs& args, Variant* result) {
  *result = Variant::Bstr(GetOfficeVersion(args.Flag(0)));
  return platform::S_OK;
}

HRESULT OnIsRunning(ProductContext* const& product, OperationContext& context,
                    const ScriptArgs& args, Variant* result) {
  const std::string& proc_root = product->options().proc_root;
  if (!IsProgramRunning(args.Text(0), proc_root)) {
    *result = Variant::Bool(false);
    return platform::S_OK;
  }
  if (context.window() == nullptr) {
    // Nobody to ask: the program runs and the user could not close it.
    *result = Variant::Bool(true);
    return platform::S_OK;
  }
  auto box = std::make_shared<RunningBox>(context.shared_from_this(), context.Defer(), args.Text(0),
                                          args.Text(1), args.Text(2), proc_root);
  box->Show();
  return platform::E_PENDING;
}

// getFileVersion of the file operations, reading the native system folder.
htmlui::OperationDecl FileVersionEx() {
  for (htmlui::OperationDecl decl : operations::FileOperations()) {
    if (decl.name != "getFileVersion") continue;
    decl.name = "getFileVersionEx";
    decl.handler = [read = std::move(decl.handler)](OperationContext& context,
                                                    const ScriptArgs& args, Variant* result) {
      platform::ScopedFsRedirectionOff native_files;
      return read(context, args, result);
    };
    return decl;
  }
  return {};  // no handler: registration refuses it and says so
}

}  // namespace

bool IsProgramRunning(const std::string& name, const std::string& proc_root) {
  if (name.empty()) return false;
  for (const platform::ProcessEntry& process : platform::ListProcesses(proc_root)) {
    if (platform::ProcessRunsProgram(process, name)) return true;
  }
  return false;
}

htmlui::OperationTable ProductOperations(ProductContext& product) {
  ProductContext* const state = &product;
  return {
      {"getSourceID", kMethodGet, {VT_BSTR}, "EMGetSourceID", OnGetSourceID},
      {"minimizedWindow", kMethod, {}, "EMMinimizedWindow", OnMinimizedWindow},
      {"trackingByAnalyticsSDK",
       kMethod,
       {VT_BSTR, VT_BSTR},
       "EMTrackingByAnalyticsSDK",
       WithState(state, OnTrackingByAnalyticsSDK)},
      {"setTrackingProperty",
       kMethod,
       {VT_I4, VT_BSTR},
       "EMSetTrackingProperty",
       WithState(state, OnSetTrackingProperty)},
      FileVersionEx(),
      {"getSystemFolder", kMethodGet, {}, nullptr, OnGetSystemFolder, ArgumentCheck::kNone},
      {"getSystemFolderEx", kMethodGet, {}, nullptr, OnGetSystemFolder, ArgumentCheck::kNone},
      {"getOfficeVersion", kMethodGet, {VT_BOOL}, nullptr, OnGetOfficeVersion},
      {"isRunning",
       kMethodGet,
       {VT_BSTR, VT_BSTR, VT_BSTR},
       nullptr,
       WithState(state, OnIsRunning)},
  };
}

}  // namespace launchweave::product
