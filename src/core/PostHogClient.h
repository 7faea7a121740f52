#pragma once

// The analytics client: events are queued and posted in JSON batches to the
// analytics service's capture endpoint ("{host}/batch/") by one worker thread,
// every flush interval and at shutdown. Crash signals leave a report file
// that the next run sends as a "crash" event.
//
// Files, under dataDir (default <generic data>/<name>/analytics):
//   "distinct_id"  this installation's id (a UUID), made on first use
//   "opt_out"      present: the user opted out, nothing is sent
// Crash reports live in getDefaultCrashDir(name): "pending_crash.txt" is the
// report of a crashed run; once picked up it waits as "crash-*.report" until
// the service has taken it.

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

namespace PostHog {

struct Config {
    std::string apiKey;
    std::string name;            // application name; selects the data folder
    std::string version;
    std::string host;            // e.g. "https://eu.i.posthog.com"
    int flushIntervalMs = 30000;
    bool enabled = true;
    int requestTimeoutMs = 10000;  // the whole of one request, connect included
    int maxQueuedEvents = 1000;    // the oldest are dropped beyond this
    int maxBatchEvents = 100;
    int maxSendAttempts = 3;       // failed sends are retried up to this count in all
    std::string dataDir;           // empty: defaultDataDir(name)
};

class Client {
public:
    explicit Client(Config config);
    ~Client();  // shuts down when still running
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Loads (or makes) the distinct id and starts the worker. False for an
    // empty api key, a host that is not an http(s) URL, or after shutdown.
    bool initialize();
    // False when disabled in the configuration or opted out by file.
    bool isEnabled() const;
    std::string getDistinctId() const;

    // Queues one event and returns at once; dropped when not enabled.
    void track(const std::string& event, const nlohmann::json& properties);

    // Stored with a future crash report, replacing the earlier map.
    void setCrashMetadata(const std::map<std::string, std::string>& metadata);
    // A crash report carries the last `lines` lines of this file.
    void setLogFile(const std::string& path, int lines);

    static std::string getDefaultCrashDir(const std::string& name);
    static std::string defaultDataDir(const std::string& name);

    // Records crash signals (SEGV, ABRT, BUS, FPE, ILL) of this process into
    // `crashDir`, and queues the reports that earlier runs left there.
    bool installCrashHandler(const std::string& crashDir);

    // Sends what is queued (bounded by one request time limit in all), then
    // joins the worker. Events that cannot be sent are dropped. Idempotent.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace PostHog
