// Font faces by name: the files of the faces the program uses are named directly (a search
// through fontconfig parses its whole configuration, which costs every start several
// milliseconds); any other face, or a system without those files, goes through fontconfig
// ("arial" resolves to its metric-compatible stand-in). The library is loaded at run time, so
// a system without it only loses text, not the window.
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <strings.h>
#include <map>
#include <memory>

#include "platform/posix/window_sdl.h"

namespace platform::sdl {
namespace {

struct Fontconfig {
    decltype(&FcInitLoadConfigAndFonts) initLoadConfigAndFonts = nullptr;
    decltype(&FcConfigDestroy) configDestroy = nullptr;
    decltype(&FcNameParse) nameParse = nullptr;
    decltype(&FcConfigSubstitute) configSubstitute = nullptr;
    decltype(&FcDefaultSubstitute) defaultSubstitute = nullptr;
    decltype(&FcFontMatch) fontMatch = nullptr;
    decltype(&FcPatternGetString) patternGetString = nullptr;
    decltype(&FcPatternDestroy) patternDestroy = nullptr;
    bool loaded = false;
};

template <class F>
bool resolve(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

// Loaded once and kept for the process.
const Fontconfig& fontconfig() {
    static const Fontconfig fc = [] {
        Fontconfig f;
        void* library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return f;
        f.loaded = resolve(library, "FcInitLoadConfigAndFonts", f.initLoadConfigAndFonts) &&
                   resolve(library, "FcConfigDestroy", f.configDestroy) &&
                   resolve(library, "FcNameParse", f.nameParse) &&
                   resolve(library, "FcConfigSubstitute", f.configSubstitute) &&
                   resolve(library, "FcDefaultSubstitute", f.defaultSubstitute) &&
                   resolve(library, "FcFontMatch", f.fontMatch) &&
                   resolve(library, "FcPatternGetString", f.patternGetString) &&
                   resolve(library, "FcPatternDestroy", f.patternDestroy);
        return f;
    }();
    return fc;
}

// Where Debian's packages put the faces the program draws with (fonts-liberation and
// fonts-liberation2 carry the metric-compatible stand-in of "arial").
struct KnownFace {
    const char* face;
    const char* files[2];
};
constexpr KnownFace kKnownFaces[] = {
    {"arial",
     {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
      "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"}},
};

std::string knownFile(const std::string& face) {
    for (const KnownFace& k : kKnownFaces) {
        if (strcasecmp(k.face, face.c_str()) != 0)
            continue;
        for (const char* file : k.files) {
            if (access(file, R_OK) == 0)
                return file;
        }
    }
    return std::string();
}

std::string lookUp(const std::string& face) {
    std::string known = knownFile(face);
    if (!known.empty())
        return known;
    const Fontconfig& fc = fontconfig();
    if (!fc.loaded)
        return std::string();
    std::unique_ptr<FcConfig, decltype(fc.configDestroy)> config(fc.initLoadConfigAndFonts(),
                                                                 fc.configDestroy);
    if (!config)
        return std::string();
    using PatternPtr = std::unique_ptr<FcPattern, decltype(fc.patternDestroy)>;
    PatternPtr pattern(fc.nameParse(reinterpret_cast<const FcChar8*>(face.c_str())),
                       fc.patternDestroy);
    if (!pattern)
        return std::string();
    fc.configSubstitute(config.get(), pattern.get(), FcMatchPattern);
    fc.defaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(fc.fontMatch(config.get(), pattern.get(), &result), fc.patternDestroy);
    FcChar8* file = nullptr;
    if (!match || fc.patternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file)
        return std::string();
    return std::string(reinterpret_cast<const char*>(file));
}

}  // namespace

std::string fontFileFor(const std::string& face) {
    // Only the window thread asks; one look-up per face and process.
    static std::map<std::string, std::string> cache;
    auto it = cache.find(face);
    if (it == cache.end())
        it = cache.emplace(face, lookUp(face)).first;
    return it->second;
}

}  // namespace platform::sdl
