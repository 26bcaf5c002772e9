#pragma once
// What the subsystems below the driver may ask of the run, and nothing more: the driver
// implements it. The subsystems see this narrow interface, never the driver itself, and
// only as a parameter handed down by whoever runs them (null: no run, so no progress, no
// cancel, no child environment).
#include <string>

#include "core/update_kind.h"
#include "util/cancel.h"

namespace Launcher {

class CVersionInfo;

class RunServices {
public:
    virtual bool cancelRequested() const = 0;
    // The registry that cancellable operations (requests) join for the run's cancel.
    virtual _Util::CCancelObj::Pool* cancelPool() = 0;
    virtual void setProgress(float fraction) = 0;
    virtual void setBusyAnimation(bool on) = 0;
    virtual void backgroundChanged() = 0;
    virtual void setChildEnv(const wchar_t* name, const wchar_t* value) = 0;
    virtual bool needElevation(UPDATE kind) = 0;
    // Null when the component may be updated in place, else the reason.
    virtual const char* checkUpdatePath(UPDATE kind, const CVersionInfo& local,
                                        const CVersionInfo& remote) = 0;
    // The component was brought up to date in this run.
    virtual void markUpdated(UPDATE kind) = 0;
    // A line that the failure's message adds below the code name (any thread).
    virtual void setFatalDetail(std::string text) = 0;

protected:
    virtual ~RunServices();
};

// True when a run is given and its cancel was requested.
inline bool cancelRequested(const RunServices* run) {
    return run && run->cancelRequested();
}

}  // namespace Launcher
