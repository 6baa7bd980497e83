#include "services/service_operations.h"

#include "htmlui/pending_call.h"
#include "services/machine_id.h"
#include "services/region_check.h"
#include "services/user_activity.h"

namespace launchweave::services {
namespace {

using namespace platform;
using htmlui::kMethod;
using htmlui::OperationContext;
using htmlui::ScriptArgs;

HRESULT OnIsInternetConnected(OperationContext& context, const ScriptArgs& args, Variant* result) {
  bool connected = false;
  IsInternetConnected(&context.logger(), args.result_wanted() ? &connected : nullptr);
  *result = Variant::Bool(connected);
  return S_OK;
}

HRESULT OnIsInEmbargoedCountry(OperationContext& context, const ScriptArgs& args, Variant*) {
  // The exchange may take longer than the page's engine waits for a call: the page waits for it
  // as for a dialog, and the UI thread goes on meanwhile. The worker holds the context, so the
  // install context and the logger outlive it; the thread count lets the teardown wait for it.
  std::shared_ptr<OperationContext> shared = context.shared_from_this();
  const bool wanted = args.result_wanted();
  shared->ThreadStarted();
  return htmlui::CompleteOffThread(
      context.Defer(), [request = BuildRegionXml(context.install()), shared, wanted] {
        std::string answer;  // a failed exchange means not embargoed
        try {
          answer = ExchangeRegionXml(request, &shared->logger());
        } catch (...) {
        }
        shared->ThreadEnded();
        return htmlui::FinishStep([answer = std::move(answer), shared, wanted] {
          bool embargoed = false;
          ApplyRegionAnswer(shared->install(), &shared->logger(), answer,
                            wanted ? &embargoed : nullptr);
          return Variant::Bool(embargoed);
        });
      });
}

HRESULT OnTrackUserActivity(OperationContext& context, const ScriptArgs& args, Variant*) {
  TrackUserActivity(context.install(), &context.logger(), args.Text(0));
  return S_OK;
}

HRESULT OnGetMachineId(OperationContext& context, const ScriptArgs& args, Variant* result) {
  *result = Variant::Bstr(
      GetMachineIdForPage(context.install(), &context.logger(), args.result_wanted()));
  return S_OK;
}

}  // namespace

htmlui::OperationTable ServiceOperations() {
  return {
      {"isInternetConnected", kMethod, {}, nullptr, OnIsInternetConnected},
      {"isInEmbargoedCountry", kMethod, {}, nullptr, OnIsInEmbargoedCountry},
      {"trackUserActivity", kMethod, {VT_BSTR}, "EMTrackUserActivity", OnTrackUserActivity},
      {"getMachineId", kMethod, {}, nullptr, OnGetMachineId},
  };
}

}  // namespace launchweave::services
