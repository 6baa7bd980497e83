/*
 * Builds one XML document per reported activity and posts it from a detached thread.
 * TrackUserActivity copies the inputs into an ActivityJob stamped with the current log generation.
 * The thread posts, logs a failure only while that generation is still current, and then reports
 * the outcome to the optional callback. StopUserActivityLogging advances the generation under the
 * same mutex.
 */
#include "services/user_activity.h"

#include <mutex>
#include <thread>

#include "services/service_client.h"
#include "services/xml_writer.h"
#include "support/install_context.h"
#include "support/logger.h"

namespace launchweave::services {
namespace {

// Activity threads log under this lock, and only while the generation they started in is
// current; StopUserActivityLogging moves to the next generation.
std::mutex g_log_mutex;
unsigned long g_log_generation = 0;

// The logger is a borrowed pointer and may be null; the thread touches it only after its
// generation matches g_log_generation under g_log_mutex.
struct ActivityJob {
  std::string document;
  std::string activity;
  Logger* logger = nullptr;
  unsigned long generation = 0;
  std::function<void(bool)> done;
};

// Exceptions are caught here because one escaping a noexcept function calls std::terminate; a
// throw from PostServiceXml or from the log call counts as not sent, and done is still called
// once.
void TrackUserActivityTreadFunc(ActivityJob job) noexcept {
  bool sent = false;
  try {
    sent = PostServiceXml(job.document, kUserActivityPath, "POST");
    if (!sent) {
      std::lock_guard lock(g_log_mutex);
      if (job.logger != nullptr && job.generation == g_log_generation) {
        job.logger->Error("TrackUserActivityTreadFunc track activity:%s failed!",
                          job.activity.c_str());
      }
    }
  } catch (...) {
    sent = false;
  }
  if (job.done) {
    try {
      job.done(sent);
    } catch (...) {
    }
  }
}

}  // namespace

std::string BuildActivityXml(const std::string& token, const std::string& product_id,
                             const std::string& product_version, const std::string& activity) {
  // With token "t", product "p", version "1" and activity "click" the result is
  // <UserActivity><token>t</token><productId>p</productId><productVersion>1</productVersion><activity>click</activity></UserActivity>.
  XmlWriter xml;
  xml.Open("UserActivity");
  xml.Element("token", token);
  xml.Element("productId", product_id);
  xml.Element("productVersion", product_version);
  xml.Element("activity", activity);
  xml.Close("UserActivity");
  return xml.text();
}

void TrackUserActivity(InstallContext& context, Logger* logger, const std::string& activity,
                       std::function<void(bool sent)> done) {
  ActivityJob job;
  job.document = BuildActivityXml(context.request_token(), context.GetProductId(),
                                  context.GetProductionVersion(), activity);
  job.activity = activity;
  job.logger = logger;
  job.done = std::move(done);
  {
    std::lock_guard lock(g_log_mutex);
    job.generation = g_log_generation;
  }
  // The job is moved into the thread's arguments, so the callback is copied first; if starting the
  // thread throws, this copy reports false on the calling thread.
  std::function<void(bool)> done_on_failure = job.done;
  try {
    std::thread(TrackUserActivityTreadFunc, std::move(job)).detach();
  } catch (const std::system_error&) {
    // No thread: the click goes unreported, like a report that cannot be sent.
    if (done_on_failure) {
      try {
        done_on_failure(false);
      } catch (...) {
      }
    }
  }
}

void StopUserActivityLogging() {
  std::lock_guard lock(g_log_mutex);
  ++g_log_generation;
}

}  // namespace launchweave::services
