#include "services/service_operations.h"

#include "app/framework.h"
#include "htmlui/pending_call.h"
#include "services/machine_id.h"
#include "services/region_check.h"
#include "services/user_activity.h"

namespace launchweave::services {
namespace {

using namespace platform;
using htmlui::ExternalMethods;

InstallContext* Context(ExternalMethods& methods) {
  Framework* framework = methods.framework();
  return framework ? framework->context.get() : nullptr;
}

HRESULT OnIsInternetConnected(ExternalMethods& methods, uint16_t flags, const DispParams& params,
                              Variant* result) {
  HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {});
  if (Failed(hr)) return hr;
  bool connected = false;
  IsInternetConnected(methods.logger(), result ? &connected : nullptr);
  if (result) *result = Variant::Bool(connected);
  return S_OK;
}

HRESULT OnIsInEmbargoedCountry(ExternalMethods& methods, uint16_t flags, const DispParams& params,
                               Variant* result) {
  HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {});
  if (Failed(hr)) return hr;
  InstallContext* context = Context(methods);
  if (context == nullptr) return E_UNEXPECTED;
  // The exchange may take longer than the page's engine waits for a call: the page waits for it
  // as for a dialog, and the UI thread goes on meanwhile.
  Logger* logger = methods.logger();
  const bool wanted = result != nullptr;
  return htmlui::CompleteOffThread(
      methods.Defer(), [request = BuildRegionXml(*context), context, logger, wanted] {
        return htmlui::FinishStep([answer = ExchangeRegionXml(request), context, logger, wanted] {
          bool embargoed = false;
          ApplyRegionAnswer(*context, logger, answer, wanted ? &embargoed : nullptr);
          return Variant::Bool(embargoed);
        });
      });
}

HRESULT OnTrackUserActivity(ExternalMethods& methods, uint16_t flags, const DispParams& params,
                            Variant* /*result*/) {
  methods.Debug("EMTrackUserActivity");
  HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {VT_BSTR});
  if (Failed(hr)) return hr;
  InstallContext* context = Context(methods);
  if (context == nullptr) return E_UNEXPECTED;
  TrackUserActivity(*context, methods.logger(), params.args[0].bstr);
  return S_OK;
}

HRESULT OnGetMachineId(ExternalMethods& methods, uint16_t flags, const DispParams& params,
                       Variant* result) {
  HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {});
  if (Failed(hr)) return hr;
  InstallContext* context = Context(methods);
  if (context == nullptr) return E_UNEXPECTED;
  std::string id = GetMachineIdForPage(*context, methods.logger(), result != nullptr);
  if (result) *result = Variant::Bstr(id);
  return S_OK;
}

using Handler = HRESULT (*)(ExternalMethods&, uint16_t, const DispParams&, Variant*);

void Register(ExternalMethods& methods, const char* name, Handler handler) {
  methods.RegisterMethod(
      name, [&methods, handler](uint16_t flags, const DispParams& params, Variant* result) {
        return handler(methods, flags, params, result);
      });
}

}  // namespace

void RegisterServiceOperations(ExternalMethods& methods) {
  Register(methods, "isInternetConnected", OnIsInternetConnected);
  Register(methods, "isInEmbargoedCountry", OnIsInEmbargoedCountry);
  Register(methods, "trackUserActivity", OnTrackUserActivity);
  Register(methods, "getMachineId", OnGetMachineId);
}

}  // namespace launchweave::services
