// The splash window's picture: background, Cancel mark and status text (the bar control
// draws itself on top), and the layout they follow.
#include "config/storage_layout.h"
#include "win/launcher_wnd.h"

namespace Launcher {

bool CLauncherWnd::loadBackground() {
    findFile(wnd::kBackgroundFile, 0, [this](const std::wstring& path) {
        background_.release();
        background_.reset(platform::loadBitmapFile(path));
        return static_cast<bool>(background_);
    });
    if (!background_)
        return false;
    platform::Size size = platform::bitmapSize(background_.get());
    if (size.width < 1 || size.height < 1)
        return false;
    width_ = size.width;
    height_ = size.height;
    return true;
}

void CLauncherWnd::layout() {
    const platform::WindowHandle self = window_.load();
    if (self == platform::kNoWindow)
        return;
    cancelRect_ = wnd::cancelRectFor(width_);
    if (progressBar_ != platform::kNoWindow) {
        barRect_ = wnd::barRectFor(width_, height_);
        platform::placeProgressBar(
            progressBar_,
            {barRect_.x, barRect_.y, barRect_.x + barRect_.width, barRect_.y + barRect_.height});
    }
    platform::placeWindow(self, wnd::centredFrame(platform::workArea(), width_, height_));
    platform::updateWindow(self);
}

void CLauncherWnd::onPaint(platform::WindowHandle target) {
    _Util::_TSmartPtrEX<platform::CanvasObject> canvas(platform::createCanvas(width_, height_),
                                                       &platform::freeCanvas);
    if (!canvas)
        return;
    platform::CanvasObject* dc = canvas.get();
    if (background_)
        platform::drawBitmap(dc, background_.get(), {0, 0});
    else
        platform::fillRect(dc, {0, 0, width_, height_}, platform::systemWindowColour());

    const platform::Rect& x = cancelRect_;
    platform::drawLine(dc, {x.left, x.top}, {x.right, x.bottom}, wnd::kCancelColour,
                       wnd::kCancelPenWidth);
    platform::drawLine(dc, {x.right, x.top}, {x.left, x.bottom}, wnd::kCancelColour,
                       wnd::kCancelPenWidth);

    if (!statusText_.empty() && font_) {
        platform::Size text = platform::textSize(font_.get(), statusText_);
        platform::drawText(dc, font_.get(), statusText_, wnd::textOrigin(textRect_, text.width),
                           wnd::kTextColour);
    }

    platform::copyCanvasToWindow(target, dc);
}

}  // namespace Launcher
