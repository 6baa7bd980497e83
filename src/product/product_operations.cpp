/*
 * Registers the product's script operations on the framework's method table: analytics tracking
 * and its properties, window minimising, a getFileVersion wrapper, system folder and Office
 * version queries, a source id that is always empty, and a running-program check. The handlers
 * capture raw pointers to the methods object and the product context, so both must outlive the
 * registered methods. isRunning can answer later: when the program runs and a window exists, it
 * returns E_PENDING, and a RunningBox keeps itself alive through the dialog callback until it
 * completes the deferred call.
 */
#include "product/product_operations.h"

#include <memory>

#include "htmlui/external_methods.h"
#include "htmlui/pending_call.h"
#include "htmlui/window_control.h"
#include "operations/operation.h"
#include "platform/process_list.h"
#include "platform/system_folders.h"
#include "product/my_external_methods.h"
#include "product/office_version.h"
#include "product/tracking_properties.h"

namespace launchweave::product {

using htmlui::DialogButtons;
using htmlui::DialogResponse;
using operations::AddOperation;
using operations::kMethod;
using operations::kMethodGet;
using operations::ScriptArgs;
using platform::HRESULT;
using platform::Variant;
using platform::VT_BOOL;
using platform::VT_BSTR;
using platform::VT_I4;

namespace {

// The box of isRunning, shown again after every Retry for as long as the program runs.
class RunningBox : public std::enable_shared_from_this<RunningBox> {
 public:
  RunningBox(htmlui::ExternalMethods& methods, std::shared_ptr<htmlui::PendingCall> pending,
             std::string name, std::string caption, std::string message, std::string proc_root)
      : methods_(methods),
        pending_(std::move(pending)),
        name_(std::move(name)),
        caption_(std::move(caption)),
        message_(std::move(message)),
        proc_root_(std::move(proc_root)) {}

  // Each showing passes a shared pointer to the box into the callback, which keeps the box alive
  // after isRunning returns, for as long as a dialog is open.
  void Show() {
    htmlui::WindowControl* window = methods_.window();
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
  // Any answer other than Retry completes with true; Retry checks the processes again and either
  // asks again or completes with false.
  void Answer(DialogResponse response) {
    if (response != DialogResponse::kRetry) {
      pending_->Complete(platform::S_OK, Variant::Bool(true));
    } else if (IsProgramRunning(name_, proc_root_)) {
      Show();
    } else {
      pending_->Complete(platform::S_OK, Variant::Bool(false));
    }
  }

  htmlui::ExternalMethods& methods_;
  std::shared_ptr<htmlui::PendingCall> pending_;
  std::string name_, caption_, message_, proc_root_;
};

// getSystemFolder and getSystemFolderEx: any invocation, arguments ignored, and nothing at all
// without a result place.
HRESULT OnGetSystemFolder(uint16_t, const platform::DispParams&, Variant* result) {
  if (result != nullptr) *result = Variant::Bstr(platform::SystemFolder().string());
  return platform::S_OK;
}

}  // namespace

// An empty name is never running; otherwise the scan stops at the first process that
// ProcessRunsProgram matches.
bool IsProgramRunning(const std::string& name, const std::string& proc_root) {
  if (name.empty()) return false;
  for (const platform::ProcessEntry& process : platform::ListProcesses(proc_root)) {
    if (platform::ProcessRunsProgram(process, name)) return true;
  }
  return false;
}

void RegisterProductOperations(htmlui::ExternalMethods& methods, ProductContext& product) {
  htmlui::ExternalMethods* owner = &methods;
  ProductContext* context = &product;

  // Registered directly instead of through AddOperation, so the argument check happens in the
  // handler itself.
  methods.RegisterMethod(
      "getSourceID",
      [owner](uint16_t flags, const platform::DispParams& params, Variant* result) -> HRESULT {
        owner->Debug("EMGetSourceID");
        const HRESULT hr = owner->CheckInvocation(flags, kMethodGet, params, {VT_BSTR});
        // A failed check returns its error; a missing result place returns the check's success
        // code without writing anything.
        if (platform::Failed(hr) || result == nullptr) return hr;
        *result = Variant::Bstr("");
        owner->Debug("EMGetSourceID args %s, Result %s", params.args[0].bstr.c_str(), "");
        return platform::S_OK;
      },
      kMethodGet);

  AddOperation(methods, {"minimizedWindow", kMethod, {}, "EMMinimizedWindow"},
               [owner](const ScriptArgs&, Variant*) {
                 if (owner->window() != nullptr) owner->window()->Minimize();
                 return platform::S_OK;
               });

  AddOperation(methods,
               {"trackingByAnalyticsSDK", kMethod, {VT_BSTR, VT_BSTR}, "EMTrackingByAnalyticsSDK"},
               [context](const ScriptArgs& args, Variant*) {
                 // The tracking string is built here, on the UI thread, so the event thread gets a
                 // finished copy instead of the live properties.
                 const std::string tracking = BuildTrackingString(context->properties());
                 context->StartEventThread(args.Text(0), CompleteEventData(args.Text(1), tracking));
                 return platform::S_OK;
               });

  AddOperation(methods, {"setTrackingProperty", kMethod, {VT_I4, VT_BSTR}, "EMSetTrackingProperty"},
               [owner, context](const ScriptArgs& args, Variant*) {
                 // Only a non-null name is logged; the call succeeds either way.
                 const char* name =
                     SetTrackingProperty(context->properties(), args.Int(0), args.Text(1));
                 if (name != nullptr) {
                   owner->Debug("EMSetTrackingProperty %s: %s", name, args.Text(1).c_str());
                 }
                 return platform::S_OK;
               });

  // getFileVersion's own handler, with the file-system redirection off around it.
  auto found = methods.methods().find("getFileVersion");
  if (found != methods.methods().end()) {
    htmlui::MethodHandler get_file_version = found->second.handler;
    methods.RegisterMethod(
        "getFileVersionEx",
        [get_file_version](uint16_t flags, const platform::DispParams& params, Variant* result) {
          // Redirection stays off for the whole inner call and comes back when native_files leaves
          // scope.
          platform::ScopedFsRedirectionOff native_files;
          return get_file_version(flags, params, result);
        },
        found->second.invoke_kind);
  } else {
    methods.Error("getFileVersionEx: getFileVersion is not registered");
  }

  methods.RegisterMethod("getSystemFolder", OnGetSystemFolder, kMethodGet);
  methods.RegisterMethod("getSystemFolderEx", OnGetSystemFolder, kMethodGet);

  AddOperation(methods, {"getOfficeVersion", kMethodGet, {VT_BOOL}},
               [](const ScriptArgs& args, Variant* result) {
                 *result = Variant::Bstr(GetOfficeVersion(args.Flag(0)));
                 return platform::S_OK;
               });

  AddOperation(methods, {"isRunning", kMethodGet, {VT_BSTR, VT_BSTR, VT_BSTR}},
               [owner, context](const ScriptArgs& args, Variant* result) -> HRESULT {
                 const std::string& proc_root = context->options().proc_root;
                 // Text(0) is the program, Text(1) the box's caption and Text(2) its message.
                 if (!IsProgramRunning(args.Text(0), proc_root)) {
                   *result = Variant::Bool(false);
                   return platform::S_OK;
                 }
                 if (owner->window() == nullptr) {
                   // Nobody to ask: the program runs and the user could not close it.
                   *result = Variant::Bool(true);
                   return platform::S_OK;
                 }
                 // Defer supplies the pending call that RunningBox completes once the user has
                 // answered.
                 auto box = std::make_shared<RunningBox>(*owner, owner->Defer(), args.Text(0),
                                                         args.Text(1), args.Text(2), proc_root);
                 box->Show();
                 // The result is not set here; it arrives through the pending call, with true or
                 // false, when the box is answered.
                 return platform::E_PENDING;
               });
}

}  // namespace launchweave::product
