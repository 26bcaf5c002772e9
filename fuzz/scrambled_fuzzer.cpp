// The scrambled form of cached documents: arbitrary bytes unscrambled, in memory and from a
// file.
#include <string>

#include "config/scrambled.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    fuzzsupport::setUpProcess();
    const std::string bytes = fuzzsupport::inputBytes(data, size);

    const std::string text = Launcher::unscrambleText(bytes);
    // Both marker bytes must match. Anything else, including input shorter than two bytes, counts
    // as plain text and has to come back unchanged.
    const bool scrambled = bytes.size() >= 2 &&
                           static_cast<unsigned char>(bytes[0]) == Launcher::kScrambleByte &&
                           static_cast<unsigned char>(bytes[1]) == Launcher::kScrambleFormatVersion;
    // The marker is dropped and the rest keeps its length, so 10 scrambled bytes must give 8 bytes
    // of text.
    require(scrambled ? text.size() + 2 == bytes.size() : text == bytes,
            "unscrambling changed the length or a plain text");
    require(Launcher::unscrambleText(Launcher::scrambleText(bytes)) == bytes,
            "scrambling does not round-trip");
    // Plain input is left out here, because text is then the input itself and not the decoded body
    // of a scrambled form.
    if (scrambled)
        require(Launcher::scrambleText(text) == bytes, "a scrambled form does not round-trip");

    const std::filesystem::path file = fuzzsupport::scratchDir() / "scrambled.bin";
    fuzzsupport::writeBytes(file, bytes);
    require(Launcher::readMaybeScrambled(file.wstring().c_str()) == text,
            "the file reader disagrees with the text reader");
    return 0;
}
