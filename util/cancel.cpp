#include "util/cancel.h"

namespace _Util {

void CCancelObj::Pool::cancelAll() {
    std::lock_guard lock(mutex_);
    for (CCancelObj* obj : instances_) {
        obj->markCancelled();
        obj->cancel();
    }
}

CCancelObj::CCancelObj(Pool* pool) : pool_(pool) {
    if (pool_)
        pool_->addInstance(this);
}

CCancelObj::~CCancelObj() {
    if (pool_)
        pool_->removeInstance(this);
}

}  // namespace _Util
