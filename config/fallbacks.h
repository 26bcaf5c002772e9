#pragma once
// Ordered fallback lists of base URLs and the protocol that tries them in order.
#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "core/run_services.h"

namespace Launcher::URLConfig {

template <class T>
class TFallbacks {
public:
    virtual ~TFallbacks() = default;

    // Makes `url` current (it must have been added); the previous current goes back to the
    // front of the pending list.
    virtual void select(const T& url, bool resetFirst) {
        if (url.empty() || !contains(url))
            return;
        if (resetFirst)
            reset();
        if (url == current_)
            return;
        if (!current_.empty())
            pending_.push_front(current_);
        current_ = url;
        auto it = std::find(pending_.begin(), pending_.end(), url);
        if (it != pending_.end())
            pending_.erase(it);
    }

    virtual void add(const T& url, bool selectIt) {
        if (url.empty())
            return;
        if (!contains(url)) {
            all_.push_back(url);
            pending_.push_back(url);
        }
        if (selectIt)
            select(url, false);
    }

    // Takes the next non-empty pending URL as current; false when none is left.
    bool next() {
        while (!pending_.empty()) {
            current_ = pending_.front();
            pending_.pop_front();
            if (!current_.empty())
                return true;
        }
        return false;
    }

    // Starts a new pass from the first URL, unless nothing beyond the current one was used.
    void reset() {
        size_t consumed = all_.size() - pending_.size();
        if (consumed == (current_.empty() ? 0u : 1u))
            return;
        pending_.assign(all_.begin(), all_.end());
        current_ = T();
    }

    bool contains(const T& url) const {
        return std::find(all_.begin(), all_.end(), url) != all_.end();
    }

    void clearAll() {
        pending_.clear();
        all_.clear();
        current_ = T();
    }

    const T& current() const { return current_; }
    const std::vector<T>& all() const { return all_; }
    const std::deque<T>& pending() const { return pending_; }

protected:
    std::deque<T> pending_;
    T current_;
    std::vector<T> all_;
};

// A list whose entries are expanded (placeholders) before they are added.
class URLs : public TFallbacks<std::string> {
public:
    void add(const std::string& url, bool selectIt) override;
};

// The process-wide portal and CDN lists.
URLs& portalUrls();
URLs& cdnUrls();

// One attempt against one full URL (base + relative path).
using FallbackAttempt = std::function<RESULT_CODE(const std::string& url)>;

// Tries `relativePath` against the list's URLs in order until an attempt ends the pass
// (SUCCESS, NOT_MODIFIED, RESOURCE_ALREADY_EXISTS, FAIL_TO_RESUME_DOWNLOAD), the user
// cancels (USERCANCELED) or the list is exhausted (the last attempt's result, FAIL_TO_DOWNLOAD
// when none ran). Resets the list afterwards, so the next pass starts at the first URL.
// The cancel is that of `run` (null: none).
RESULT_CODE tryFallbacks(TFallbacks<std::string>& list, const std::string& relativePath,
                         const FallbackAttempt& attempt, const RunServices* run);

}  // namespace Launcher::URLConfig
