// The analytics reporter: the start and finish documents posted to "/v1/logAnalytics", and the
// error report with the zipped logs ("/v1/reportError", in error_report.cpp). The Framework owns
// one and calls it on the main thread; AddLogFile may also be called from install and uninstall
// workers, so the log-file list has its own lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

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
  // The context outlives the reporter (both are members of the Framework). Sets the
  // process-wide service base URL.
  explicit Analytics(InstallContext* context);
  // Stops activity threads still in flight from writing to the log (the Framework destroys its
  // logger after this object).
  virtual ~Analytics();
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  virtual bool SendStartReport();  // status 0
  virtual bool SendFinalReport();  // the context's current status
  virtual bool SendErrorReport();  // zips logFiles and PUTs them
  // Start (false) or final (true) report; a final report of status 2 also sends the error
  // report, whose result then counts. 0 on success, 300 on failure.
  virtual int SendReport(bool final);

  std::string BuildAnalyticsXml(bool final);

  // Appends a log file to attach to the error report: 201 for an empty path, 202 when the file
  // does not exist, 0 when added. Duplicates are kept.
  int AddLogFile(const std::string& path);
  std::vector<std::string> log_files() const;
  void ClearLogFiles();

 private:
  InstallContext* context_;
  mutable std::mutex log_files_mutex_;
  std::vector<std::string> log_files_;
};

// AddLogFile for the install and uninstall operations, given the framework's reporter: 201 for
// an empty path, 200 without a reporter (no framework), else AddLogFile's result.
int AddReportLogFile(Analytics* analytics, const std::string& path);

}  // namespace launchweave::services
