#pragma once
// A stretch of a run's progress bar: a step made of several transfers or files shows one
// bar from 0 to 1 over all of them, each part's own fractions mapped into its share.
#include <string>

#include "core/run_services.h"

namespace Launcher {

class ProgressSpan : public RunServices {
public:
    // Forwards everything to `run` (null: no run); progress runs over `total` units.
    ProgressSpan(RunServices* run, double total) : run_(run), total_(total > 0 ? total : 1) {}
    ~ProgressSpan() override = default;

    // The next fractions reported belong to a part of `size` units starting after `before`.
    void setPart(double before, double size) {
        before_ = before;
        size_ = size;
        setProgress(0.0f);
    }

    bool cancelRequested() const override { return run_ && run_->cancelRequested(); }
    _Util::CCancelObj::Pool* cancelPool() override { return run_ ? run_->cancelPool() : nullptr; }
    void setProgress(float fraction) override {
        if (!run_)
            return;
        const double done = (before_ + size_ * static_cast<double>(fraction)) / total_;
        run_->setProgress(static_cast<float>(done < 0 ? 0 : done > 1 ? 1 : done));
    }
    void setBusyAnimation(bool on) override {
        if (run_)
            run_->setBusyAnimation(on);
    }
    void backgroundChanged() override {
        if (run_)
            run_->backgroundChanged();
    }
    void setChildEnv(const wchar_t* name, const wchar_t* value) override {
        if (run_)
            run_->setChildEnv(name, value);
    }
    bool needElevation(UPDATE kind) override { return run_ && run_->needElevation(kind); }
    const char* checkUpdatePath(UPDATE kind, const CVersionInfo& local,
                                const CVersionInfo& remote) override {
        return run_ ? run_->checkUpdatePath(kind, local, remote) : nullptr;
    }
    void markUpdated(UPDATE kind) override {
        if (run_)
            run_->markUpdated(kind);
    }
    void setFatalDetail(std::string text) override {
        if (run_)
            run_->setFatalDetail(std::move(text));
    }

private:
    RunServices* run_;
    double total_;
    double before_ = 0;
    double size_ = 0;
};

}  // namespace Launcher
