#pragma once
// The app loader's application descriptor ("META-INF/AIR/application.xml"): after a
// successful update its `content` element is pointed at the client's content file, below the
// folder that the client's ".storage" names. Runs on the update worker; outcomes are only
// logged.
#include <cstddef>
#include <string>

namespace Launcher {

// Folder used when the client's storage names none.
inline constexpr const char* kDefaultSwfFolder = "44";
// Appended to the folder to make the content text.
inline constexpr const char* kContentFileSuffix = "/SlateDesktopLauncher.swf";
// Largest ".storage" and descriptor file read; a larger one counts as unreadable.
inline constexpr std::size_t kMaxStorageFileBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxDescriptorBytes = 16u * 1024u * 1024u;

// Rewrites the descriptor from the template (or from itself). True when it was written.
bool rewriteAppDescriptor();

// The root member "swf" of the client's ".storage" when it is a non-empty string, else "44".
std::string loadSwfFolder();
// The template's text, or the descriptor's own text when there is no template. False (and a
// log line) when the source cannot be read.
bool loadDescriptorTemplate(std::string& text);
// Replaces the text of the first `content` element of `text` by the folder and the content
// file name and writes the result as the descriptor. Nothing is written when the tags are
// missing or out of order.
bool writeAppDescriptor(const std::string& text, const std::string& swfFolder);

// Paths of the two files, inside the app loader's directory.
std::wstring descriptorTemplatePath();
std::wstring descriptorPath();

}  // namespace Launcher
