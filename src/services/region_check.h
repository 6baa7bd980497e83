// The page's two questions before the download: is the machine online ("isInternetConnected",
// answered locally from the network interfaces), and is the user's country embargoed
// ("isInEmbargoedCountry", one exchange with the installer service at
// "/v1/isInEmbargoedCountry", which also stores the country in the property "Country").
//
// Thread: the page's (UI) thread; the region check blocks it for at most the service time-outs.
#pragma once

#include <string>
#include <vector>

namespace launchweave {
class InstallContext;
class Logger;
}  // namespace launchweave

namespace launchweave::services {

inline constexpr char kRegionPath[] = "/v1/isInEmbargoedCountry";

std::string BuildRegionXml(InstallContext& context);

struct RegionAnswer {
  std::string country;  // between the first "<country>" and the first "</country>"
  std::string verdict;  // between the first "<isEmbargo>" and the first "</isEmbargo>"
  bool embargoed() const { return verdict == "true"; }
};
RegionAnswer ParseRegionAnswer(const std::string& answer);

// "isInEmbargoedCountry": asks the service, sets the property "Country" (empty when unknown);
// with a result slot, stores the verdict and logs
// "EMIsInEmbargoedCountry:Result: %s Country: %s". Never fails: no answer means not embargoed.
// Blocks for the exchange; the operation runs its two halves below on two threads instead.
void IsInEmbargoedCountry(InstallContext& context, Logger* logger, bool* result);
// The exchange with the region request from BuildRegionXml (any thread, touches nothing else):
// the service's answer, empty when the exchange failed (an overlong answer is logged to logger).
std::string ExchangeRegionXml(const std::string& request, Logger* logger = nullptr);
// The rest of the check with the service's answer: the property, the verdict and the log line.
void ApplyRegionAnswer(InstallContext& context, Logger* logger, const std::string& answer,
                       bool* result);

// What the connection check looks at for each network interface.
struct InterfaceState {
  std::string name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  bool has_address = false;  // an IPv4 or a non-link-local IPv6 address
};
std::vector<InterfaceState> ListInterfaces();
// Connected: some interface other than loopback is up, running and has an address.
bool AnyConnectedInterface(const std::vector<InterfaceState>& interfaces);

// "isInternetConnected": with a result slot, stores the state and logs
// "EMIsInternetConnected: %s" ("connected" or "disconnected"). No server is contacted.
void IsInternetConnected(Logger* logger, bool* result);

}  // namespace launchweave::services
