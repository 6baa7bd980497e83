/*
 * Does the region check and the connectivity check for the installer. IsInEmbargoedCountry builds
 * a RegionRestrictions request from the install context and exchanges it with the service. It then
 * hands the answer to ApplyRegionAnswer, which always stores the parsed Country property and, when
 * asked, reports the embargo verdict. ListInterfaces merges the getifaddrs entries per interface
 * name. IsInternetConnected reports connected when any interface that is not loopback is up,
 * running and has a usable address.
 */
#include "services/region_check.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>

#include "services/service_client.h"
#include "services/xml_writer.h"
#include "support/install_context.h"
#include "support/logger.h"

namespace launchweave::services {
namespace {

std::string TextBetween(const std::string& text, const std::string& open,
                        const std::string& close) {
  // Each tag is searched from the start independently, so only the first occurrence of each
  // counts. For "<country>US</country>", begin is 9 and end is 11, which gives "US".
  size_t begin = text.find(open);
  size_t end = text.find(close);
  // A missing tag gives an empty value rather than a failure.
  if (begin == std::string::npos || end == std::string::npos) return {};
  begin += open.size();
  // A closing tag before the opening one encloses nothing.
  return end > begin ? text.substr(begin, end - begin) : std::string();
}

}  // namespace

std::string BuildRegionXml(InstallContext& context) {
  XmlWriter xml;
  xml.Open("RegionRestrictions");
  xml.Element("token", context.request_token());
  xml.Element("productId", context.GetProductId());
  xml.Element("productVersion", context.GetProductionVersion());
  xml.Element("channel", context.GetChannel());
  xml.Element("os", context.os_name());
  xml.Element("machineId", context.GetMachineIdHash());
  xml.Close("RegionRestrictions");
  return xml.text();
}

RegionAnswer ParseRegionAnswer(const std::string& answer) {
  return RegionAnswer{TextBetween(answer, "<country>", "</country>"),
                      TextBetween(answer, "<isEmbargo>", "</isEmbargo>")};
}

std::string ExchangeRegionXml(const std::string& request, Logger* logger) {
  std::string answer;
  // A failed exchange yields an empty answer, so any partial reply text is not parsed.
  if (!ExchangeServiceXml(request, kRegionPath, &answer, logger)) answer.clear();
  return answer;
}

void IsInEmbargoedCountry(InstallContext& context, Logger* logger, bool* result) {
  ApplyRegionAnswer(context, logger, ExchangeRegionXml(BuildRegionXml(context), logger), result);
}

void ApplyRegionAnswer(InstallContext& context, Logger* logger, const std::string& answer,
                       bool* result) {
  RegionAnswer region = ParseRegionAnswer(answer);
  // Country is written even for an empty answer, so a failed check stores an empty country and
  // replaces any earlier value.
  context.properties().SetProperty("Country", region.country);
  // With no result pointer, only the property is updated and nothing is logged.
  if (result == nullptr) return;
  *result = region.embargoed();
  if (logger != nullptr) {
    logger->Debug("EMIsInEmbargoedCountry:Result: %s Country: %s", region.verdict.c_str(),
                  region.country.c_str());
  }
}

std::vector<InterfaceState> ListInterfaces() {
  std::vector<InterfaceState> list;
  ifaddrs* addresses = nullptr;
  if (getifaddrs(&addresses) != 0) return list;
  std::map<std::string, InterfaceState> by_name;
  for (ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    // getifaddrs lists one entry per address of each interface, so entries are merged by name; the
    // map also sorts the output by name.
    InterfaceState& state = by_name[entry->ifa_name];
    state.name = entry->ifa_name;
    state.up = (entry->ifa_flags & IFF_UP) != 0;
    state.running = (entry->ifa_flags & IFF_RUNNING) != 0;
    state.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    // An entry without an address still records the interface and its flags.
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      state.has_address = true;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      // An IPv6 link-local address does not count as an address; any IPv4 address does.
      if (!IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) state.has_address = true;
    }
  }
  // The names were already copied into std::string values, so the list can be freed before the
  // results are built.
  freeifaddrs(addresses);
  for (auto& [name, state] : by_name) list.push_back(state);
  return list;
}

bool AnyConnectedInterface(const std::vector<InterfaceState>& interfaces) {
  for (const InterfaceState& state : interfaces) {
    // All four conditions must hold on the same interface; a loopback interface never counts.
    if (!state.loopback && state.up && state.running && state.has_address) return true;
  }
  return false;
}

void IsInternetConnected(Logger* logger, bool* result) {
  // A null result pointer returns before the interfaces are listed or anything is logged.
  if (result == nullptr) return;
  *result = AnyConnectedInterface(ListInterfaces());
  if (logger != nullptr) {
    logger->Debug("EMIsInternetConnected: %s", *result ? "connected" : "disconnected");
  }
}

}  // namespace launchweave::services
