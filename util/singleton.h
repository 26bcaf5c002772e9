#pragma once
// The two singleton templates of the program.
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

#include "util/fnv.h"

namespace _Util {

// T derives from TSingletone<T>; T::instance() is one function-local static.
template <class T>
class TSingletone {
public:
    static T& instance() {
        static T object;
        return object;
    }

protected:
    TSingletone() = default;
    TSingletone(const TSingletone&) = delete;
    TSingletone& operator=(const TSingletone&) = delete;
};

// One T per key, created as T(key) on first request and shared afterwards. Entries are
// created from one thread before others use them; the map is guarded all the same so that a
// late first request from another thread is safe.
template <class K, class T, int Tag = 0>
class TKeyInstance {
public:
    static T& instance(K key) {
        auto& m = table();
        std::lock_guard lock(m.mutex);
        auto it = m.map.find(key);
        if (it != m.map.end())
            return it->second;
        try {
            return m.map.try_emplace(key, key).first->second;
        } catch (const std::bad_alloc&) {
            static T fallback(static_cast<K>(0));
            return fallback;
        }
    }

protected:
    TKeyInstance() = default;

private:
    struct Table {
        std::mutex mutex;
        // Entries live until process exit, like the singletons; never erased, so references
        // to them stay valid.
        std::unordered_map<K, T, Fnv1a32Hash> map;
    };
    static Table& table() {
        static Table t;
        return t;
    }
};

}  // namespace _Util
