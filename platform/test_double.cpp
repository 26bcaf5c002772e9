/*
 * Keeps one process-wide record of planned failures and replacement values. The setters in testing
 * fill it and the lookups in detail read it, where nullopt means that nothing was set. Every
 * access holds the record's mutex, and the lookups return copies, so a result stays valid when
 * another thread changes the record afterwards.
 */
#include <array>
#include <mutex>
#include <vector>

#include "platform/fault_hooks.h"

namespace platform {
namespace {

struct State {
    std::mutex mutex;
    std::vector<testing::Fault> faults;
    std::optional<std::wstring> modulePath;
    std::array<std::optional<std::wstring>, 3> folders;
    std::optional<std::uint64_t> freeBytes;
};

State& state() {
    static State s;
    return s;
}

bool matches(const testing::Fault& f, const std::wstring& path, const std::wstring* second) {
    if (f.pathContains.empty())
        return true;
    if (path.find(f.pathContains) != std::wstring::npos)
        return true;
    return second && second->find(f.pathContains) != std::wstring::npos;
}

}  // namespace

namespace testing {

void injectFault(const Fault& fault) {
    // A fault for zero calls fails nothing (it must not become a fault for every call).
    if (fault.times == 0)
        return;
    std::lock_guard lock(state().mutex);
    state().faults.push_back(fault);
}

void clearFaults() {
    std::lock_guard lock(state().mutex);
    state().faults.clear();
}

void setModulePath(std::optional<std::wstring> path) {
    std::lock_guard lock(state().mutex);
    state().modulePath = std::move(path);
}

void setSpecialFolder(SpecialFolder which, std::optional<std::wstring> path) {
    std::lock_guard lock(state().mutex);
    // The enumerator's value is the array index, so a fourth SpecialFolder would need a larger
    // array.
    state().folders[static_cast<size_t>(which)] = std::move(path);
}

void setFreeBytes(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(state().mutex);
    state().freeBytes = bytes;
}

void resetAll() {
    std::lock_guard lock(state().mutex);
    state().faults.clear();
    state().modulePath.reset();
    for (auto& f : state().folders)
        f.reset();
    state().freeBytes.reset();
}

}  // namespace testing

namespace detail {

// Faults are tried in the order they were added and the first match answers, so an earlier
// catch-all hides later ones for the same call.
std::optional<SysError> injectedFault(testing::Call call, const std::wstring& path,
                                      const std::wstring* second) {
    std::lock_guard lock(state().mutex);
    auto& faults = state().faults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->call != call || !matches(*it, path, second))
            continue;
        SysError err;
        err.code = it->code ? it->code : accessDeniedCode();
        err.text = "injected failure";
        // A positive count runs down: with times 2, the second matching call still fails and then
        // removes the fault. A negative count is left alone. Erasing invalidates the iterator, so
        // err is filled first and the loop is left at once.
        if (it->times > 0 && --it->times == 0)
            faults.erase(it);
        return err;
    }
    return std::nullopt;
}

std::optional<std::wstring> modulePathOverride() {
    std::lock_guard lock(state().mutex);
    return state().modulePath;
}

std::optional<std::wstring> specialFolderOverride(SpecialFolder which) {
    std::lock_guard lock(state().mutex);
    return state().folders[static_cast<size_t>(which)];
}

std::optional<std::uint64_t> freeBytesOverride() {
    std::lock_guard lock(state().mutex);
    return state().freeBytes;
}

}  // namespace detail
}  // namespace platform
