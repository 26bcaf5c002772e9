#pragma once
// Named locks shared by all processes of the user: the single-instance lock. A lock is held
// by the process that acquired it until released or until the process ends; processes it
// starts do not inherit it.
#include <string>

#include "platform/error.h"

namespace platform {

// One held lock; opaque.
struct NamedLockObject;
using NamedLock = NamedLockObject*;

enum class LockResult {
    acquired,       // `out` holds the lock
    heldElsewhere,  // another holder has it (the lock "existed before")
    failed,         // the lock could not be created at all (err tells why)
};

// Tries once, without waiting.
LockResult acquireNamedLock(const std::wstring& name, NamedLock& out, SysError* err = nullptr);
// Releases and frees the lock; nothing for null.
void releaseNamedLock(NamedLock lock);

}  // namespace platform
