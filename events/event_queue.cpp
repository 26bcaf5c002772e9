/*
 * Guards the waiting texts with one mutex; taking them swaps out the whole deque, so the lock is
 * held briefly however many wait.
 */
#include "events/event_queue.h"

#include <utility>

namespace Launcher {

void EventQueue::append(std::string text) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(text));
}

std::deque<std::string> EventQueue::takeQueued() {
    std::deque<std::string> taken;
    std::lock_guard lock(mutex_);
    taken.swap(queue_);
    return taken;
}

size_t EventQueue::queuedCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace Launcher
