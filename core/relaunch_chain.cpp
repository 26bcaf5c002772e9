#include "core/relaunch_chain.h"

#include <string_view>

namespace Launcher {
namespace {

constexpr std::wstring_view kOlderWords[] = {L"lauhcher_rerun", L"lauhcheraws_rerun"};
constexpr int kMaxWordNumber = 99;

std::wstring lowerAscii(const wchar_t* text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return out;
}

// The number after "_" at the end of `rest`; nothing unless it is 2..99 without a leading 0.
std::optional<int> wordNumber(std::wstring_view rest) {
    if (rest.size() < 2 || rest.size() > 3 || rest[0] != L'_' || rest[1] == L'0')
        return std::nullopt;
    int n = 0;
    for (wchar_t c : rest.substr(1)) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        n = n * 10 + (c - L'0');
    }
    if (n < 2 || n > kMaxWordNumber)
        return std::nullopt;
    return n;
}

}  // namespace

std::wstring relaunchWord(const RelaunchChain& chain) {
    std::wstring word = chain.elevated ? kElevatedRerunArgument : kRerunArgument;
    if (chain.generation > 1)
        word += L"_" + std::to_wstring(chain.generation);
    return word;
}

std::optional<RelaunchChain> relaunchChainOf(const wchar_t* commandLine) {
    if (!commandLine)
        return std::nullopt;
    const std::wstring text = lowerAscii(commandLine);
    for (std::wstring_view older : kOlderWords) {
        if (text == older)
            return RelaunchChain{1, false};
    }
    // The elevated word first: the plain one is its beginning.
    for (bool elevated : {true, false}) {
        const std::wstring_view word = elevated ? kElevatedRerunArgument : kRerunArgument;
        if (std::wstring_view(text).substr(0, word.size()) != word)
            continue;
        const std::wstring_view rest = std::wstring_view(text).substr(word.size());
        if (rest.empty())
            return RelaunchChain{1, elevated};
        if (std::optional<int> n = wordNumber(rest))
            return RelaunchChain{*n, elevated};
    }
    return std::nullopt;
}

std::wstring elevatedRelaunchWord(const std::wstring& word) {
    RelaunchChain chain = relaunchChainOf(word.c_str()).value_or(RelaunchChain{1, false});
    chain.elevated = true;
    return relaunchWord(chain);
}

}  // namespace Launcher
