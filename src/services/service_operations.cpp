#include "services/service_operations.h"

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

HRESULT OnIsInEmbargoedCountry(OperationContext& context, const ScriptArgs& args, Variant* result) {
  bool embargoed = false;
  IsInEmbargoedCountry(context.install(), &context.logger(),
                       args.result_wanted() ? &embargoed : nullptr);
  *result = Variant::Bool(embargoed);
  return S_OK;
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
