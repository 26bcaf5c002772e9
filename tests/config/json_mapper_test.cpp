#include "config/json_mapper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "apply/file_io.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/temp_dir.h"

namespace {

using Launcher::CJsonMapper;
using Launcher::RESULT_CODE;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The constructor binds the addresses of the object's own members, so the bindings belong to this
// one object. Each test builds its Doc in place rather than copying one.
struct Doc : CJsonMapper {
    std::string clientId, name, other;
    Doc() {
        bind(&clientId, "config", "clientId");
        bind(&name, "config", "name");
        bind(&other, "extra", "other");
    }
};

// Counts the calls of its apply so that tests see the virtual dispatch.
struct CountingDoc : Doc {
    int applied = 0;
    // Forwards to the base after counting, so a load through this type still assigns the members.
    RESULT_CODE apply(const Launcher::MemberGetter& getter) override {
        ++applied;
        return Doc::apply(getter);
    }
};

// A value of the wrong type or in the wrong place is not an error: the load succeeds and the
// member keeps "old". Only malformed text fails. In the row with a stray x after the closing
// brace, clientId was already complete, yet it is not assigned, because nothing is applied until
// the whole text has parsed.
TEST(JsonMapper, OnlyNonEmptyStringsAtTwoLevelPathsAssign) {
    struct Case {
        const char* text;
        RESULT_CODE result;
        const char* clientId;
    };
    const Case cases[] = {
        {R"({"config":{"clientId":"A"}})", Launcher::SUCCESS, "A"},
        {R"({"config":{"clientId":5}})", Launcher::SUCCESS, "old"},
        {R"({"config":{"clientId":""}})", Launcher::SUCCESS, "old"},
        {R"({"config":{"clientId":null}})", Launcher::SUCCESS, "old"},
        {R"({"config":{"clientId":true}})", Launcher::SUCCESS, "old"},
        {R"({"config":{"clientId":["A"]}})", Launcher::SUCCESS, "old"},
        {R"({"config":{"clientId":{"x":"A"}}})", Launcher::SUCCESS, "old"},
        {R"({"config":"A"})", Launcher::SUCCESS, "old"},
        {R"([{"config":{"clientId":"A"}}])", Launcher::SUCCESS, "old"},
        {R"({"clientId":"A"})", Launcher::SUCCESS, "old"},
        {"", Launcher::FAIL_TO_PARSE_JSON, "old"},
        {R"({"config":{"clientId":"A"}} x)", Launcher::FAIL_TO_PARSE_JSON, "old"},
        {R"({"config":{"clientId":"A")", Launcher::FAIL_TO_PARSE_JSON, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh object for each row keeps rows independent. The preset "old" tells an untouched
        // member from one overwritten with an empty string, and "keep" shows that a key absent
        // from the document changes nothing.
        Doc doc;
        doc.clientId = "old";
        doc.name = "keep";
        EXPECT_EQ(doc.loadString(c.text), c.result);
        EXPECT_EQ(doc.clientId, c.clientId);
        EXPECT_EQ(doc.name, "keep");
    }
}

// Documents can be layered. The second one changes name from N to M, its empty clientId does not
// erase A, and other keeps O because its section is missing.
TEST(JsonMapper, SecondDocumentOverwritesOnlyWhatItSupplies) {
    Doc doc;
    ASSERT_EQ(doc.loadString(R"({"config":{"clientId":"A","name":"N"},"extra":{"other":"O"}})"),
              Launcher::SUCCESS);
    ASSERT_EQ(doc.loadString(R"({"config":{"name":"M","clientId":""}})"), Launcher::SUCCESS);
    EXPECT_EQ(doc.clientId, "A");
    EXPECT_EQ(doc.name, "M");
    EXPECT_EQ(doc.other, "O");
    doc.clear();
    // The joined string is empty only if all three members are.
    EXPECT_EQ(doc.clientId + doc.name + doc.other, "");
}

// An empty getter is refused before any member changes. With a usable getter, each binding is
// asked once by section and key, and an empty answer means "not supplied": other becomes "x" while
// name keeps "N".
TEST(JsonMapper, ApplyAsksEveryBindingAndRefusesAnEmptyGetter) {
    Doc doc;
    doc.name = "N";
    EXPECT_EQ(doc.apply(Launcher::MemberGetter()), Launcher::INVALID_PARAM);
    EXPECT_EQ(doc.name, "N");
    std::vector<std::string> asked;
    EXPECT_EQ(doc.apply([&](const char* section, const char* key) {
        asked.push_back(std::string(section) + "/" + key);
        return std::string(key) == "other" ? "x" : "";
    }),
              Launcher::SUCCESS);
    // Sorting keeps the test independent of the order in which the bindings are asked.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"config/clientId", "config/name", "extra/other"}));
    EXPECT_EQ(doc.other, "x");
    EXPECT_EQ(doc.name, "N");
}

// The valid text reaches the override once. The malformed one returns before apply, so the count
// stays at 1.
TEST(JsonMapper, LoadingRunsTheDerivedApply) {
    CountingDoc doc;
    EXPECT_EQ(doc.loadString(R"({"config":{"clientId":"A"}})"), Launcher::SUCCESS);
    EXPECT_EQ(doc.loadString("not json"), Launcher::FAIL_TO_PARSE_JSON);
    EXPECT_EQ(doc.applied, 1);
}

// The constructor has already bound clientId to config/clientId, so the second bind for the same
// address is ignored. The value is A although the "other" section comes first in the text.
TEST(JsonMapper, AMemberBoundTwiceKeepsItsFirstBinding) {
    Doc doc;
    doc.bind(&doc.clientId, "other", "clientId");
    EXPECT_EQ(doc.loadString(R"({"other":{"clientId":"B"},"config":{"clientId":"A"}})"),
              Launcher::SUCCESS);
    EXPECT_EQ(doc.clientId, "A");
}

// A null path, a missing file, broken JSON and a leading byte order mark all give the same code,
// so a caller cannot tell them apart. The failing loads come first on one object, so a single
// check shows that none of them assigned clientId.
TEST(JsonMapper, LoadFileParsesBytesAsTheyStand) {
    TempDir dir;
    writeFile(dir.path() / "ok.json", R"({"config":{"clientId":"A"}})");
    writeFile(dir.path() / "bad.json", R"({"config":)");
    // The mark is not skipped, so the parser meets three bytes that cannot start a JSON value.
    writeFile(dir.path() / "bom.json", "\xEF\xBB\xBF{\"config\":{\"clientId\":\"B\"}}");
    Doc doc;
    EXPECT_EQ(doc.loadFile(nullptr), Launcher::FAIL_TO_PARSE_JSON);
    EXPECT_EQ(doc.loadFile(dir.file("missing.json").c_str()), Launcher::FAIL_TO_PARSE_JSON);
    EXPECT_EQ(doc.loadFile(dir.file("bad.json").c_str()), Launcher::FAIL_TO_PARSE_JSON);
    EXPECT_EQ(doc.loadFile(dir.file("bom.json").c_str()), Launcher::FAIL_TO_PARSE_JSON);
    EXPECT_EQ(doc.clientId, "");
    EXPECT_EQ(doc.loadFile(dir.file("ok.json").c_str()), Launcher::SUCCESS);
    EXPECT_EQ(doc.clientId, "A");
}

// Empty members are left out, and with them their sections, which leaves a bare object instead of
// an empty file.
TEST(JsonMapper, SaveOfNothingWritesAnEmptyObject) {
    TempDir dir;
    Doc doc;
    EXPECT_EQ(doc.save(dir.file("empty.json").c_str()), Launcher::SUCCESS);
    EXPECT_EQ(readFile(dir.path() / "empty.json"), "{}");
}

// The folders sub and dir do not exist yet, so save has to create them. The quotes in name must be
// escaped on writing, or the document would not load back.
TEST(JsonMapper, SaveWritesNonEmptyMembersAndLoadsBack) {
    TempDir dir;
    std::wstring path = dir.file("sub/dir/doc.json");
    Doc doc;
    doc.clientId = "A";
    doc.name = "N \"quoted\"";
    ASSERT_EQ(doc.save(path.c_str()), Launcher::SUCCESS);
    std::string text = readFile(dir.path() / "sub/dir/doc.json");
    EXPECT_EQ(text.find("extra"), std::string::npos) << "a section without members is left out";
    // Pins the indented layout: each section starts on its own line behind four spaces.
    EXPECT_NE(text.find("\n    \"config\": {"), std::string::npos) << text;
    Doc back;
    ASSERT_EQ(back.loadFile(path.c_str()), Launcher::SUCCESS);
    EXPECT_EQ(back.clientId, "A");
    EXPECT_EQ(back.name, "N \"quoted\"");
    EXPECT_EQ(back.other, "");
}

// The document is rewritten through a temporary name: a write that fails keeps the old one
// and leaves no temporary file behind.
TEST(JsonMapper, FailedSaveKeepsTheOldDocument) {
    TempDir dir;
    writeFile(dir.path() / "doc.json", "old");
    Doc doc;
    doc.clientId = "A";
    // The fault is tied to opening for writing and to this file name. It is cleared right after
    // the save, so that the retry below can succeed.
    platform::seam::injectFault({platform::seam::Call::openWrite, L"doc.json"});
    EXPECT_EQ(doc.save(dir.file("doc.json").c_str()), Launcher::FAIL_TO_WRITE_FILE);
    platform::seam::clearFaults();
    EXPECT_EQ(readFile(dir.path() / "doc.json"), "old");
    // One entry means that only doc.json remains; a leftover temporary file would make it two.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(doc.save(dir.file("doc.json").c_str()), Launcher::SUCCESS);
    EXPECT_NE(readFile(dir.path() / "doc.json"), "old");
}

// Each refusal happens before anything is created. The short path is relative, so its check looks
// in the working directory, not in the temporary one.
TEST(WriteFileBytes, RefusesNullDataAndShortPaths) {
    TempDir dir;
    EXPECT_FALSE(Launcher::writeFileBytes(nullptr, 1, dir.file("a.json").c_str()));
    EXPECT_FALSE(Launcher::writeFileBytes("x", 1, nullptr));
    EXPECT_FALSE(Launcher::writeFileBytes("x", 1, L"a/b"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.json"));
    EXPECT_FALSE(std::filesystem::exists("a/b"));
}

// The size decides how much is written, not a terminator: all four bytes arrive although the
// second is followed by a zero. A block of size 0 returns false but still empties the file, so
// false does not mean that the previous content survived.
TEST(WriteFileBytes, WritesTheBlockAndReportsAnEmptyOneAsNotWritten) {
    TempDir dir;
    writeFile(dir.path() / "f.bin", "previous content");
    EXPECT_TRUE(Launcher::writeFileBytes("ab\0c", 4, dir.file("f.bin").c_str()));
    // The length is given because a string built from the literal alone would stop at "ab".
    EXPECT_EQ(readFile(dir.path() / "f.bin"), std::string("ab\0c", 4));
    EXPECT_FALSE(Launcher::writeFileBytes("", 0, dir.file("f.bin").c_str()));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "f.bin"));
    EXPECT_EQ(readFile(dir.path() / "f.bin"), "");
}

// A document that already holds the bytes is not written again: with every write and rename
// failing, storing the same bytes still succeeds, and bytes that differ only in their last
// one (same size) are written, so they fail.
TEST(WriteFileBytes, LeavesAFileThatAlreadyHoldsTheBytes) {
    TempDir dir;
    writeFile(dir.path() / "f.json", "{\"a\":1}");
    platform::seam::injectFault({platform::seam::Call::openWrite, L""});
    platform::seam::injectFault({platform::seam::Call::movePath, L""});
    EXPECT_TRUE(Launcher::writeFileBytes("{\"a\":1}", 7, dir.file("f.json").c_str()));
    EXPECT_FALSE(Launcher::writeFileBytes("{\"a\":2}", 7, dir.file("f.json").c_str()));
    EXPECT_FALSE(Launcher::writeFileBytes("{\"a\":1} ", 8, dir.file("f.json").c_str()));
    platform::seam::clearFaults();
    EXPECT_EQ(readFile(dir.path() / "f.json"), "{\"a\":1}");
    EXPECT_TRUE(Launcher::writeFileBytes("{\"a\":2}", 7, dir.file("f.json").c_str()));
    EXPECT_EQ(readFile(dir.path() / "f.json"), "{\"a\":2}");
}

}  // namespace
