#include "platform/child_process.h"

namespace platform {

// The same on every system: a child still running when its owner goes is ended, then reaped.
ChildProcess::~ChildProcess() {
    if (child_) {
        kill();
        wait();
    }
}

}  // namespace platform
