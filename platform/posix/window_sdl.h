#pragma once
// Internal to the POSIX window layer: the SDL state shared by its files.
#include <SDL2/SDL.h>

#include <memory>
#include <string>

#include "platform/window.h"

namespace platform::sdl {

// Owners of SDL's surfaces and streams.
struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct StreamClose {
    void operator()(SDL_RWops* rw) const { SDL_RWclose(rw); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;
using StreamPtr = std::unique_ptr<SDL_RWops, StreamClose>;

// Starts SDL's video (the off-screen display when no other can start) and SDL_ttf once;
// false when neither starts.
bool startVideo();
bool videoStarted();
// The SDL window of a handle; null for a window that does not exist.
SDL_Window* sdlWindow(WindowHandle window);
// The window no longer needs painting.
void markPainted(WindowHandle window);
// The file of a font face through fontconfig; empty when it cannot be resolved.
std::string fontFileFor(const std::string& face);
// Draws the progress bars of the window onto its surface, over the copied picture.
void drawChildren(WindowHandle window, SDL_Surface* target);
// SDL surface of an icon object.
SDL_Surface* iconSurface(IconObject* icon);

}  // namespace platform::sdl
