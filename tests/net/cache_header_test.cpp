/*
 * Pins the byte layout of the cache header and what the parser makes of damaged input. The first
 * test goes from struct to bytes and back, the second feeds defective bytes straight to the
 * parser.
 */
#include "net/cache_header.h"

#include <gtest/gtest.h>

namespace Launcher {
namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error; each is cut to one
// byte.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

TEST(CacheHeader, SerializesTheExactLayout) {
    CacheHeader h;
    h.reserved = 0x04030201;
    h.lastModified = 0x1122334455667788;
    h.path = "a/b.png";
    // Fields are little-endian: two bytes of magic, two of version, four reserved, eight of time,
    // then the path with a closing NUL. So 0x04030201 is stored as 01 02 03 04.
    std::string expected = bytes({0xDA, 0xCF, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x88, 0x77, 0x66,
                                  0x55, 0x44, 0x33, 0x22, 0x11}) +
                           "a/b.png" + std::string(1, '\0');
    EXPECT_EQ(serializeCacheHeader(h), expected);

    CacheHeader back = parseCacheHeader(expected);
    EXPECT_EQ(back.reserved, 0x04030201u);
    EXPECT_EQ(back.lastModified, 0x1122334455667788);
    EXPECT_EQ(back.path, "a/b.png");
}

TEST(CacheHeader, ReadsDefectiveFiles) {
    // The 16 fixed bytes with a time of 0x10, which is 16. Cutting them to 9 keeps just the lowest
    // time byte, and the missing ones count as zero, so the time is still 16. A wrong or
    // incomplete magic and version gives magic 0, whereas an empty file gives the normal magic
    // with time 0.
    const std::string good = bytes({0xDA, 0xCF, 0x01, 0x00, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        const char* defect;
        std::string file;
        std::uint16_t magic;
        std::int64_t lastModified;
        std::string path;
    } cases[] = {
        {"missing", "", CacheHeader::kMagic, 0, ""},
        {"no path, no NUL", good, CacheHeader::kMagic, 16, ""},
        {"path without NUL", good + "x/y", CacheHeader::kMagic, 16, "x/y"},
        {"text after the NUL", good + "x" + std::string(1, '\0') + "junk", CacheHeader::kMagic, 16,
         "x"},
        {"truncated time", good.substr(0, 9), CacheHeader::kMagic, 16, ""},
        {"wrong magic", bytes({0xCF, 0xDA, 0x01, 0x00}) + good.substr(4) + "p", 0, 0, ""},
        {"wrong version", bytes({0xDA, 0xCF, 0x02, 0x00}) + good.substr(4) + "p", 0, 0, ""},
        {"only magic", bytes({0xDA, 0xCF}), 0, 0, ""},
    };
    for (const Case& c : cases) {
        CacheHeader h = parseCacheHeader(c.file);
        EXPECT_EQ(h.magic, c.magic) << c.defect;
        EXPECT_EQ(h.lastModified, c.lastModified) << c.defect;
        EXPECT_EQ(h.path, c.path) << c.defect;
    }
}

}  // namespace
}  // namespace Launcher
