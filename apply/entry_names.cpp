#include "apply/entry_names.h"

#include <cctype>
#include <cstring>

#include "platform/path.h"
#include "platform/text.h"

namespace Launcher {
namespace {

// Calls `visit` with each component of `name` (empty ones included) until it returns true;
// true then.
template <typename Visit>
bool anyComponent(const std::string& name, const Visit& visit) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isEntrySeparator(name[end]))
            ++end;
        if (visit(name.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// "COM" or "LPT" followed by one digit 1 to 9 or a superscript 1, 2 or 3 (UTF-8).
bool isNumberedDevice(const std::string& base) {
    if (base.size() < 4)
        return false;
    const std::string prefix = base.substr(0, 3);
    if (!platform::asciiEqualsIgnoreCase(prefix, "COM") &&
        !platform::asciiEqualsIgnoreCase(prefix, "LPT"))
        return false;
    const std::string number = base.substr(3);
    if (number.size() == 1)
        return number[0] >= '1' && number[0] <= '9';
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The device Windows opens instead of a file of this name, whatever follows its first dot.
bool isReservedDevice(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (platform::asciiEqualsIgnoreCase(base, device))
            return true;
    }
    return isNumberedDevice(base);
}

bool unstorableComponent(const std::string& component) {
    if (component.empty() || component == "." || component == "..")
        return false;
    for (unsigned char c : component) {
        if (c < 0x20 || std::strchr("<>:\"|?*", static_cast<char>(c)))
            return true;
    }
    const char last = component.back();
    return last == '.' || last == ' ' || isReservedDevice(component);
}

}  // namespace

bool leavesDirectory(const std::string& name) {
    if (name.empty())
        return false;
    if (name.find('\0') != std::string::npos)
        return true;  // the system would see only the text before it
    if (isEntrySeparator(name[0]))
        return true;  // absolute, or a network prefix
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return true;  // drive
    return anyComponent(name, [](const std::string& part) { return part == ".."; });
}

bool namesDestination(const std::string& name) {
    return !anyComponent(name,
                         [](const std::string& part) { return !part.empty() && part != "."; });
}

bool unstorableName(const std::string& name) {
    return anyComponent(name, unstorableComponent);
}

std::string withPlatformSeparators(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (isEntrySeparator(c))
            c = static_cast<char>(platform::kPathSeparator);
    }
    return out;
}

}  // namespace Launcher
