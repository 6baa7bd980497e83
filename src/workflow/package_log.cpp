/*
 * Builds the paths of the package logs inside a per-product named temporary folder: a log named
 * from the current UTC time, and a fixed XML log name beside it. Both return an empty string when
 * the folder is not available.
 */
#include "workflow/package_log.h"

#include <atomic>
#include <ctime>
#include <optional>

#include "platform/temp_folder.h"
#include "platform/text.h"
#include "support/problem_report.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {
namespace {

// report: say where the logs go when the usual folder cannot be used.
std::optional<std::string> LogFolder(WorkflowHost& host, bool report) {
  std::string note;
  std::optional<std::string> folder =
      platform::GetNamedTempFolder(host.ProductId() + "_log", &note);
  // Static and shared by every thread: exchange lets exactly one caller report the note, however
  // many packages ask at the same time.
  static std::atomic<bool> said{false};  // once per run: every package would repeat it
  if (report && !note.empty() && !said.exchange(true)) {
    ReportProblem(host.logger(), "The package logs are not kept in the usual folder: " + note);
  }
  return folder;
}

}  // namespace

// %02d pads each field after the year to two digits (month 3 gives "03"), so a four-digit year
// always yields fourteen digits that sort in time order.
std::string PackageLogName(int year, int month, int day, int hour, int minute, int second) {
  return platform::FormatString("log_%4d%02d%02d%02d%02d%02d.txt", year, month, day, hour, minute,
                                second);
}

std::string PackageLogPath(WorkflowHost& host) {
  std::optional<std::string> folder = LogFolder(host, true);
  if (!folder) return "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's own tm, so threads do not share a result buffer. tm_year counts
  // from 1900 and tm_mon from 0, hence the adjustments below.
  gmtime_r(&now, &utc);
  return *folder + PackageLogName(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                  utc.tm_min, utc.tm_sec);
}

std::string PackageXmlLogPath(WorkflowHost& host) {
  // This path never reports the folder note; only PackageLogPath does.
  std::optional<std::string> folder = LogFolder(host, false);
  return folder ? *folder + "log.txt.xml" : "";
}

}  // namespace launchweave::workflow
