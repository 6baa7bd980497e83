/*
 * Builds the analytics XML document from the install context and posts it to the analytics path. A
 * final report for an error status then chains into SendErrorReport, which lives in
 * error_report.cpp. SendStartReport and SendFinalReport reduce SendReport's 0 or 300 result to a
 * bool.
 */
#include "services/analytics.h"

#include <map>
#include <utility>

#include "services/service_client.h"
#include "services/user_activity.h"
#include "services/xml_writer.h"
#include "support/install_context.h"
#include "support/install_status.h"
#include "support/language_table.h"

namespace launchweave::services {
namespace {

// SendReport's result whenever anything was not sent, including a failed chained error report.
constexpr int kReportFailed = 300;

}  // namespace

std::string StatusName(int code) { return InstallStatusName(code); }

Analytics::Analytics(InstallContext* context, std::shared_ptr<ReportLogFiles> log_files)
    : context_(context),
      log_files_(log_files ? std::move(log_files) : std::make_shared<ReportLogFiles>()) {
  // Each construction resets the process-wide base URL.
  SetServiceBaseUrl(DefaultServiceBaseUrl());
}

Analytics::~Analytics() { StopUserActivityLogging(); }

std::string Analytics::BuildAnalyticsXml(bool final) {
  // A start report keeps code 0 ("started"). A final report takes the current status, with a
  // status still at started reported as canceled.
  int code = 0;
  if (final) {
    code = context_->GetStatus();
    if (code == kStatusStarted) code = kStatusCanceled;
  }
  // An index with no row gives an empty language element.
  const LanguageRow* ui_language = LanguageAt(context_->ui_language_index());
  XmlWriter xml;
  xml.Open("VexnorAnalytics");
  xml.Element("requestToken", context_->request_token());
  xml.Element("country", context_->country());
  xml.Open("mainApp");
  xml.Element("productId", context_->GetProductId());
  xml.Element("productVersion", context_->GetProductionVersion());
  xml.Element("channelId", context_->GetChannel());
  xml.Element("installLanguage", context_->GetInstallLanguage());
  xml.Element("status", StatusName(code));
  const auto& external = context_->external_properties();
  // The externalProperties element is left out entirely when the map is empty.
  if (!external.empty()) {
    xml.Open("externalProperties");
    for (const auto& [name, value] : external) {
      xml.Open("property");
      xml.Element("name", name);
      xml.Element("value", value);
      xml.Close("property");
    }
    xml.Close("externalProperties");
  }
  xml.Close("mainApp");
  xml.Element("error", "");
  xml.Open("userEnvironment");
  xml.Element("OS", context_->os_name());
  xml.Element("language", ui_language != nullptr ? ui_language->name : "");
  xml.Element("architecture", context_->architecture());
  xml.Element("defaultBrowser", context_->default_browser());
  xml.Close("userEnvironment");
  xml.Element("VexnorVersion", context_->GetClientVersion());
  xml.Element("machineId", context_->GetMachineIdHash());
  xml.Close("VexnorAnalytics");
  return xml.text();
}

bool Analytics::SendStartReport() { return SendReport(false) == 0; }

bool Analytics::SendFinalReport() { return SendReport(true) == 0; }

int Analytics::SendReport(bool final) {
  bool sent = PostServiceXml(BuildAnalyticsXml(final), kAnalyticsPath, "POST");
  // The error report follows only a successful final post with the error status, and its result
  // replaces sent.
  if (final && sent && context_->GetStatus() == kStatusError) sent = SendErrorReport();
  return sent ? 0 : kReportFailed;
}

}  // namespace launchweave::services
