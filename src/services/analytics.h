// The analytics reporter: the start and finish documents posted to "/v1/logAnalytics", and the
// error report with the zipped logs ("/v1/reportError", in error_report.cpp). The Framework owns
// one and calls it on the main thread. The list of logs to attach is shared with the operation
// context, where install and uninstall workers add to it (support/report_log_files.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/report_log_files.h"

namespace launchweave {
class InstallContext;
}

namespace launchweave::services {

inline constexpr char kAnalyticsPath[] = "/v1/logAnalytics";
inline constexpr char kReportErrorPath[] = "/v1/reportError";

// The service's status names; a code without a name gives "".
std::string StatusName(int code);

class Analytics {
 public:
  // The context outlives the reporter (both are members of the Framework). log_files: the list
  // shared with the operations; a list of its own when null. Sets the process-wide service base
  // URL.
  explicit Analytics(InstallContext* context, std::shared_ptr<ReportLogFiles> log_files = {});
  // Stops activity threads still in flight from writing to the log (the Framework destroys its
  // logger after this object).
  virtual ~Analytics();
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  virtual bool SendStartReport();  // status 0
  virtual bool SendFinalReport();  // the context's current status
  // Zips logFiles and PUTs them, once per run: a later call answers the first one's result.
  virtual bool SendErrorReport();
  // Start (false) or final (true) report; a final report of status 2 also sends the error
  // report, whose result then counts. 0 on success, 300 on failure.
  virtual int SendReport(bool final);

  std::string BuildAnalyticsXml(bool final);

  // Appends a log file to attach to the error report (ReportLogFiles::Add).
  int AddLogFile(const std::string& path) { return log_files_->Add(path); }
  std::vector<std::string> log_files() const { return log_files_->files(); }
  void ClearLogFiles() { log_files_->Clear(); }

 private:
  InstallContext* context_;
  std::shared_ptr<ReportLogFiles> log_files_;
  std::optional<bool> error_report_sent_;
};

}  // namespace launchweave::services
