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
    baseSize_ = size;
    applyScale();
    return true;
}

void CLauncherWnd::applyScale() {
    width_ = wnd::scaled(baseSize_.width, dpi_);
    height_ = wnd::scaled(baseSize_.height, dpi_);
}

void CLauncherWnd::layout(const platform::Rect* frame) {
    const platform::WindowHandle self = window_.load();
    if (self == platform::kNoWindow)
        return;
    cancelRect_ = wnd::cancelRectFor(width_, dpi_);
    if (progressBar_ != platform::kNoWindow) {
        barRect_ = wnd::barRectFor(width_, height_, dpi_);
        platform::placeProgressBar(
            progressBar_,
            {barRect_.x, barRect_.y, barRect_.x + barRect_.width, barRect_.y + barRect_.height});
    }
    // The size is always the window's own; the system's suggestion only places it.
    platform::Rect placed =
        frame ? platform::Rect{frame->left, frame->top, frame->left + width_, frame->top + height_}
              : wnd::centredFrame(platform::workArea(), width_, height_);
    platform::placeWindow(self, placed);
    platform::updateWindow(self);
}

void CLauncherWnd::onPaint(platform::WindowHandle target) {
    _Util::_TSmartPtrEX<platform::CanvasObject> canvas(platform::createCanvas(width_, height_),
                                                       &platform::freeCanvas);
    if (!canvas)
        return;
    platform::CanvasObject* dc = canvas.get();
    const platform::Size picture =
        background_ ? platform::bitmapSize(background_.get()) : platform::Size();
    if (background_ && picture.width == width_ && picture.height == height_)
        platform::drawBitmap(dc, background_.get(), {0, 0});
    else if (background_)
        platform::drawBitmapScaled(dc, background_.get(), {0, 0, width_, height_});
    else
        platform::fillRect(dc, {0, 0, width_, height_}, platform::systemWindowColour());

    const platform::Rect& x = cancelRect_;
    const int pen = wnd::scaled(wnd::kCancelPenWidth, dpi_);
    platform::drawLine(dc, {x.left, x.top}, {x.right, x.bottom}, wnd::kCancelColour, pen);
    platform::drawLine(dc, {x.right, x.top}, {x.left, x.bottom}, wnd::kCancelColour, pen);

    if (!statusText_.empty() && font_) {
        platform::Size text = platform::textSize(font_.get(), statusText_);
        platform::drawText(dc, font_.get(), statusText_, wnd::textOrigin(textRect_, text.width),
                           wnd::kTextColour);
    }

    platform::copyCanvasToWindow(target, dc);
}

}  // namespace Launcher
