#include "services/analytics.h"

#include <sys/stat.h>

#include <map>

#include "app/install_context.h"
#include "services/service_client.h"
#include "services/user_activity.h"
#include "services/xml_writer.h"
#include "support/language_table.h"

namespace launchweave::services {
namespace {

struct StatusRow {
  int code;
  const char* name;
};

constexpr StatusRow kStatusNames[] = {
    {0, "started"},
    {1, "completed"},
    {2, "error occurred"},
    {3, "canceled"},
    {4, "environment not supported"},
    {5, "downloaded"},
    {6, "stub failed"},
    {71, "modify completed"},
    {72, "modify error occurred"},
    {73, "modify canceled"},
    {81, "repair completed"},
    {82, "repair error occurred"},
    {83, "repair canceled"},
    {91, "remove completed"},
    {92, "remove error occurred"},
    {93, "remove canceled"},
};

constexpr int kStatusError = 2;
constexpr int kReportFailed = 300;

}  // namespace

std::string StatusName(int code) {
  for (const StatusRow& row : kStatusNames) {
    if (row.code == code) return row.name;
  }
  return {};
}

Analytics::Analytics(InstallContext* context) : context_(context) {
  SetServiceBaseUrl(DefaultServiceBaseUrl());
}

Analytics::~Analytics() { StopUserActivityLogging(); }

std::string Analytics::BuildAnalyticsXml(bool final) {
  int code = 0;
  if (final) {
    code = context_->GetStatus();
    if (code == 0) code = 3;
  }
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
  if (final && sent && context_->GetStatus() == kStatusError) sent = SendErrorReport();
  return sent ? 0 : kReportFailed;
}

int Analytics::AddLogFile(const std::string& path) {
  if (path.empty()) return 201;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 202;
  std::lock_guard lock(log_files_mutex_);
  log_files_.push_back(path);
  return 0;
}

std::vector<std::string> Analytics::log_files() const {
  std::lock_guard lock(log_files_mutex_);
  return log_files_;
}

void Analytics::ClearLogFiles() {
  std::lock_guard lock(log_files_mutex_);
  log_files_.clear();
}

int AddReportLogFile(Analytics* analytics, const std::string& path) {
  if (path.empty()) return 201;
  if (analytics == nullptr) return 200;
  return analytics->AddLogFile(path);
}

}  // namespace launchweave::services
