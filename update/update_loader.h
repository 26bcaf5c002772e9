#pragma once
// Fetching the three manifests at once, each on a thread of its own with its own copy of the
// CDN list, and collecting each result when its component is about to be updated.
#include <thread>

#include "config/fallbacks.h"
#include "core/update_kind.h"
#include "update/update_info.h"

namespace Launcher {

// The loader interface and its synchronous form.
class CUpdateInfoLoader {
public:
    explicit CUpdateInfoLoader(UPDATE kind);
    virtual ~CUpdateInfoLoader();
    CUpdateInfoLoader(const CUpdateInfoLoader&) = delete;
    CUpdateInfoLoader& operator=(const CUpdateInfoLoader&) = delete;

    // Does nothing here; false.
    virtual bool start();
    // Loads the manifest now over the global CDN list.
    virtual RESULT_CODE result();

    UPDATE kind;
    CUpdateINFO info;  // the manifest, once result() returned SUCCESS
    // The run the fetch works for (its cancel ends it); null: no run. Set before start().
    RunServices* run = nullptr;
};

namespace _UpdateLoader {

class Async : public CUpdateInfoLoader {
public:
    explicit Async(UPDATE kind);
    // Waits for a fetch that still runs.
    ~Async() override;

    // The first call copies the global CDN list and starts the fetch on its own thread (when
    // no thread can be created, the fetch runs here and now); later calls do nothing. True.
    bool start() override;
    // Waits for the fetch (no time-out of its own) and returns its outcome; NOT_COMPLETE at
    // once when start() never ran. Later calls return the same outcome without waiting.
    RESULT_CODE result() override;

    // The loader of a kind, created on first request (a shared loader of kind 0 when it
    // cannot be created).
    static Async& instance(UPDATE kind);
    // Destroys every loader (waiting for fetches that still run); the next request for a
    // kind gets a fresh one. Call from the thread that uses the loaders.
    static void clearAll();
    // Starts the loaders of every component, in update order, for `run`.
    static void startAll(RunServices* run);

    URLConfig::URLs cdn;
    RESULT_CODE outcome = NOT_COMPLETE;
    std::thread worker;

private:
    bool started_ = false;
};

}  // namespace _UpdateLoader
}  // namespace Launcher
