#pragma once
// Conversion between the wide strings of the OS boundary and the UTF-8 text of the program.
#include <string>

namespace Launcher {

// Null gives "". A conversion error gives "" and a log line.
std::string toUtf8(const wchar_t* text);
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const char* text);
std::wstring fromUtf8(const std::string& text);

}  // namespace Launcher
