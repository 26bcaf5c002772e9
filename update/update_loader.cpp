#include "update/update_loader.h"

#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/components.h"
#include "core/log.h"
#include "util/fnv.h"

namespace Launcher {

CUpdateInfoLoader::CUpdateInfoLoader(UPDATE k) : kind(k) {}

CUpdateInfoLoader::~CUpdateInfoLoader() = default;

bool CUpdateInfoLoader::start() {
    return false;
}

RESULT_CODE CUpdateInfoLoader::result() {
    return info.loadRemote(URLConfig::cdnUrls(), kind, run);
}

namespace _UpdateLoader {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<UPDATE, std::unique_ptr<Async>, _Util::Fnv1a32Hash> loaders;
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

Async::Async(UPDATE k) : CUpdateInfoLoader(k) {}

Async::~Async() {
    // The worker writes into this object, so it has to end before the members are destroyed.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
}

bool Async::start() {
    if (started_)
        return true;
    // Keeps a second call from assigning a new thread to a joinable worker, which would end the
    // program.
    started_ = true;
    cdn = URLConfig::cdnUrls();
    try {
        worker = std::thread([this] { outcome = info.loadRemote(cdn, kind, run); });
    } catch (const std::system_error& e) {
        logMessage("fail to start update loader %s : %s", updateKindName(kind), e.what());
        // worker stays unjoinable here, so result() returns this outcome directly.
        outcome = info.loadRemote(cdn, kind, run);
    }
    return true;
}

RESULT_CODE Async::result() {
    if (worker.joinable()) {
        // A thread cannot join itself.
        if (worker.get_id() == std::this_thread::get_id()) {
            logMessage("update loader %s : result asked from its own thread", updateKindName(kind));
            return NOT_COMPLETE;
        }
        worker.join();
    }
    return outcome;
}

Async& Async::instance(UPDATE kind) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.loaders.find(kind);
    if (it != t.loaders.end())
        return *it->second;
    try {
        auto created = std::make_unique<Async>(kind);
        Async& ref = *created;
        t.loaders.emplace(kind, std::move(created));
        // The table holds pointers, so the reference outlives a rehash and ends with clearAll().
        return ref;
    } catch (const std::bad_alloc&) {
        static Async fallback(none);
        return fallback;
    }
}

void Async::clearAll() {
    std::unordered_map<UPDATE, std::unique_ptr<Async>, _Util::Fnv1a32Hash> gone;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        gone.swap(t.loaders);
    }
    // Destroyed outside the lock: a destructor may wait for its fetch.
    gone.clear();
}

void Async::startAll(RunServices* run) {
    for (const ComponentRow& row : components()) {
        Async& loader = instance(row.kind);
        loader.run = run;
        loader.start();
    }
}

}  // namespace _UpdateLoader
}  // namespace Launcher
