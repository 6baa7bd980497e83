// "trackUserActivity": each click the page reports becomes one document posted to
// "/v1/logUserActivity" from a short-lived thread of its own; the page never waits and is never
// told the outcome.
//
// Threads: TrackUserActivity returns at once; the sending thread is detached. It copies the
// values it reports when started, so it never touches the context afterwards. It writes to the
// log only until StopUserActivityLogging is called (the Analytics destructor does, before the
// Framework destroys its logger).
#pragma once

#include <functional>
#include <string>

namespace launchweave {
class InstallContext;
class Logger;
}  // namespace launchweave

namespace launchweave::services {

inline constexpr char kUserActivityPath[] = "/v1/logUserActivity";

std::string BuildActivityXml(const std::string& token, const std::string& product_id,
                             const std::string& product_version, const std::string& activity);

// Starts the sending thread. On failure the thread logs at ERROR level
// "TrackUserActivityTreadFunc track activity:%s failed!". done, when given, is called on that
// thread with whether the document was sent (exceptions it throws are swallowed).
void TrackUserActivity(InstallContext& context, Logger* logger, const std::string& activity,
                       std::function<void(bool sent)> done = {});

// After this returns, no activity thread writes to a logger given before it.
void StopUserActivityLogging();

}  // namespace launchweave::services
