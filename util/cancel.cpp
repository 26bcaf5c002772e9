/*
 * Keeps an object's pool entry in step with its registered_ flag and cancels all registered
 * objects in one locked walk.
 */
#include "util/cancel.h"

namespace _Util {

void CCancelObj::Pool::cancelAll() {
    std::lock_guard lock(mutex_);
    for (CCancelObj* obj : instances_) {
        // Marked first, so cancel() already finds isCancelled() true.
        obj->markCancelled();
        obj->cancel();
    }
}

CCancelObj::~CCancelObj() {
    unregisterFromPool();
}

void CCancelObj::registerWithPool() {
    if (pool_ && !registered_) {
        pool_->addInstance(this);
        registered_ = true;
    }
}

void CCancelObj::unregisterFromPool() {
    if (pool_ && registered_) {
        pool_->removeInstance(this);
        registered_ = false;
    }
}

}  // namespace _Util
