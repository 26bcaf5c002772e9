#include "config/url_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "config/resources.h"
#include "config/rum_settings.h"
#include "config/scrambled.h"
#include "config/seam/storage_layout_seam.h"
#include "config/storage_layout.h"
#include "platform/seam/platform_seam.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using namespace Launcher::URLConfig;
using testsupport::TempDir;
using testsupport::writeFile;

// RapidJSON asserts on the type in GetArray and GetString, so pass only an array whose elements
// are known to be strings.
std::vector<std::string> strings(const rapidjson::Value& array) {
    std::vector<std::string> out;
    for (const auto& v : array.GetArray())
        out.push_back(v.GetString());
    return out;
}

// Parse errors are not reported here. They stay in the returned document, so a test that depends
// on valid text has to check the result, as the IsObject assertion below does.
rapidjson::Document parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    return d;
}

// Checks the shape of an expanded {{timestamp}}, whose value a test can't know in advance. The
// length test also refuses the empty string, which would pass the search for a non-digit.
bool isTenDigits(const std::string& s) {
    return s.size() == 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

// A launcher in a temporary directory, the brand configuration loaded, and every list and
// setting of the URL configuration empty.
class UrlConfig : public ::testing::Test {
protected:
    // Tables call this directly to start a case afresh. It does not delete a cached file, because
    // the temporary directory lives as long as the fixture object, so a repeated case has to
    // overwrite that file itself.
    void SetUp() override {
        Launcher::seam::resetStorageLayout();
        platform::seam::setModulePath(dir.file("launcher.exe"));
        Config::instance().clear();
        ASSERT_EQ(Config::instance().loadString(
                      R"({"config":{"brandId":"CORVCOM","clientId":"CORVCOM","arch":"unified"}})"),
                  SUCCESS);
        portalUrls().clearAll();
        cdnUrls().clearAll();
        UpdateJSONs::instance().clear();
        inGameImages().clear();
        RumSettings& rum = rumSettings();
        // The RUM fields are reset together under their own mutex, which is held until SetUp
        // returns. Generation 0 is what lets the tests expect exactly 1 after the first change.
        std::lock_guard lock(rum.mutex);
        rum.url.clear();
        rum.key.clear();
        rum.generation = 0;
        rum.isEnable = false;
    }
    // Drops the module path override and then the layout, so that later tests don't work with
    // paths into this test's directory.
    void TearDown() override {
        platform::seam::resetAll();
        Launcher::seam::resetStorageLayout();
    }
    // Writes the bytes unchanged to the place where loadUrlConfig looks for its cached copy, so a
    // test can supply plain, scrambled or broken content.
    void writeCached(const std::string& bytes) {
        writeFile(fs::path(inConfigDir(kUrlConfigFileName)), bytes);
    }
    static std::string defaultText() { return loadResourceText(kUrlConfigResource); }

    TempDir dir;
};

TEST_F(UrlConfig, EmbeddedDefaultHasTheRolesOrderAndForms) {
    rapidjson::Document d = parse(defaultText());
    ASSERT_TRUE(d.IsObject());
    EXPECT_STREQ(d["scheme_version"].GetString(), "1.4");
    // CachedOrDefault uses stamps one below, equal to and one above this value. Changing the stamp
    // in the embedded resource means changing those cases too.
    EXPECT_EQ(timeStamp(d), 135108798422495);

    std::vector<std::string> tarn = strings(d["urls"]["tarn"]);
    ASSERT_EQ(tarn.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tarn[i].rfind("https://", 0), 0u) << tarn[i];
        EXPECT_EQ(tarn[i + 3], "http://" + tarn[i].substr(8));
    }
    std::vector<std::string> cdn = strings(d["urls"]["cdn"]);
    ASSERT_EQ(cdn.size(), 9u);
    // The first five entries are https and the remaining four http; unlike the portal list, they
    // are not checked as pairs.
    for (size_t i = 0; i < cdn.size(); ++i) {
        EXPECT_EQ(cdn[i].rfind(i < 5 ? "https://" : "http://", 0), 0u) << cdn[i];
        EXPECT_EQ(cdn[i].substr(cdn[i].size() - 7), "/static") << cdn[i];
    }
    for (const std::string& url : tarn)
        EXPECT_NE(url.find(".invalid"), std::string::npos) << url;

    const rapidjson::Value& rum = d["rum"];
    EXPECT_TRUE(rum["is_enable"].IsTrue());
    EXPECT_TRUE(rum["save_to_persist"].IsTrue());
    std::string url = rum["url"].GetString(), key = rum["key"].GetString();
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_EQ(url.substr(url.size() - 9), "/prod/log");
    EXPECT_EQ(key.size(), 40u);
    EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789"),
              std::string::npos);
    EXPECT_TRUE(rum["dump"]["is_enable"].IsTrue());
    // Removing the last three characters turns ".../prod/log" into ".../prod/", and adding "crash"
    // gives the expected dump address. Both addresses share one key.
    EXPECT_EQ(std::string(rum["dump"]["url"].GetString()), url.substr(0, url.size() - 3) + "crash");
    EXPECT_EQ(std::string(rum["dump"]["key"].GetString()), key);

    EXPECT_EQ(d["updates"].MemberCount(), 4u);
    // The resource still holds the placeholders; they are replaced only when the paths are
    // applied.
    EXPECT_STREQ(d["updates"]["app_resource"].GetString(),
                 "/prod/global/updates/slate/app/resources/{{os}}/{{clientId}}/"
                 "app_resource.json?_={{timestamp}}");
    const rapidjson::Value& images = d["in_game_resource"]["images"];
    EXPECT_EQ(images.MemberCount(), 8u);
    EXPECT_STREQ(images["logo_middle.culture.png"].GetString(),
                 "/resources/prod/slate/CORVCOM/logo_middle.png?_={{timestamp}}");
    EXPECT_STREQ(images["table_logo_middle.culture.png"].GetString(),
                 "/resources/prod/slate/CORVCOM/table_logo_middle.png?_={{timestamp}}");
    EXPECT_STREQ(images["Launcher_bg.bmp"].GetString(),
                 "/resources/prod/slate/CORVCOM/Launcher_bg.bmp?_={{timestamp}}");
}

TEST_F(UrlConfig, StartupLoadWithoutCacheAppliesTheEmbeddedDefault) {
    testsupport::TestDriver driver;
    ASSERT_TRUE(loadUrlConfig(defaultText(), {}, &driver));
    rapidjson::Document d = parse(defaultText());
    EXPECT_EQ(portalUrls().all(), strings(d["urls"]["tarn"]));
    EXPECT_EQ(cdnUrls().all(), strings(d["urls"]["cdn"]));

    const UpdateJSONs& u = UpdateJSONs::instance();
    const std::string prefix[] = {
        "/prod/global/updates/slate/launcher/win/unified/CORVCOM/launcher.json?_=",
        "/prod/global/updates/slate/app/loader/win/" + Config::instance().appLoaderArch +
            "/CORVCOM/app_loader.json?_=",
        "/prod/global/updates/slate/app/game/app_game.json?_="};
    const std::string* paths[] = {&u.pathFor(launcher), &u.pathFor(app_loader),
                                  &u.pathFor(app_game)};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(paths[i]->rfind(prefix[i], 0), 0u) << *paths[i];
        EXPECT_TRUE(isTenDigits(paths[i]->substr(prefix[i].size()))) << *paths[i];
    }

    EXPECT_EQ(inGameImages().size(), 8u);
    EXPECT_EQ(inGameImages().begin()->first, "Launcher_bg.bmp");
    EXPECT_TRUE(rumSettings().isEnable);
    EXPECT_EQ(rumSettings().generation, 1);
    EXPECT_EQ(rumSettings().url, d["rum"]["url"].GetString());
    ASSERT_EQ(driver.childEnv().count(L"CV_RUM_CONFIG_JSON"), 1u);
}

TEST_F(UrlConfig, CachedOrDefault) {
    const std::string cachedUrl = "https://cached.portal.invalid";
    struct Case {
        const char* name;
        std::string scheme;     // "" : member missing
        std::string stampJson;  // "" : member missing
        bool scrambled;
        bool cachedWins;
    };
    const Case cases[] = {
        {"newer, v1.4", "\"v1.4\"", "\"135108798422496\"", false, true},
        {"newer, scrambled", "\"v1.4\"", "\"135108798422496\"", true, true},
        {"equal stamps", "\"v1.4\"", "\"135108798422495\"", true, true},
        {"integer stamp", "\"v1.4\"", "135108798422496", false, true},
        {"leading blanks", "\"v1.4\"", "\"  135108798422496x\"", false, true},
        {"older", "\"v1.4\"", "\"135108798422494\"", true, false},
        {"scheme without v", "\"1.4\"", "\"999999999999999\"", false, false},
        {"scheme in capitals", "\"V1.4\"", "\"999999999999999\"", false, false},
        {"scheme as number", "1.4", "\"999999999999999\"", false, false},
        {"no scheme", "", "\"999999999999999\"", false, false},
        {"negative string", "\"v1.4\"", "\"-999999999999999\"", false, false},
        {"letter first", "\"v1.4\"", "\"x999999999999999\"", false, false},
        {"floating point", "\"v1.4\"", "1.5", false, false},
        {"negative integer", "\"v1.4\"", "-5", false, false},
        {"no stamp", "\"v1.4\"", "", false, false},
    };
    for (const Case& c : cases) {
        SetUp();
        SCOPED_TRACE(c.name);
        std::string text = "{";
        if (!c.scheme.empty())
            text += "\"scheme_version\":" + c.scheme + ",";
        if (!c.stampJson.empty())
            text += "\"time_stamp\":" + c.stampJson + ",";
        text += R"("urls":{"tarn":[")" + cachedUrl +
                R"("]},"updates":{"app_game":"/cached/{{clientId}}.json"}})";
        writeCached(c.scrambled ? scrambleText(text) : text);
        ASSERT_TRUE(loadUrlConfig(defaultText()));
        if (c.cachedWins) {
            EXPECT_EQ(portalUrls().all(), std::vector<std::string>{cachedUrl});
            EXPECT_TRUE(cdnUrls().all().empty()) << "the default is not applied at all";
            EXPECT_EQ(UpdateJSONs::instance().pathFor(app_game), "/cached/CORVCOM.json");
            EXPECT_EQ(UpdateJSONs::instance().pathFor(launcher), "");
            EXPECT_TRUE(inGameImages().empty());
        } else {
            EXPECT_EQ(portalUrls().all().size(), 6u);
            EXPECT_EQ(cdnUrls().all().size(), 9u);
        }
    }
}

TEST_F(UrlConfig, UnreadableCacheFallsBackToTheDefault) {
    // The inputs are JSON cut off in the middle, an empty file, and a properly scrambled text
    // whose content is not JSON. Loading still succeeds in each case, with the default's six
    // portal URLs.
    for (const std::string& bytes : {std::string("{\"scheme_version\":\"v1.4\",\"time_stamp\""),
                                     std::string(""), scrambleText("not json")}) {
        SetUp();
        writeCached(bytes);
        ASSERT_TRUE(loadUrlConfig(defaultText()));
        EXPECT_EQ(portalUrls().all().size(), 6u);
    }
}

// Success depends on having a portal URL: a CDN address alone is not enough, but a single portal
// string is. Keep the succeeding call last, because it leaves its URL in the shared list, and
// applyUrlConfig accepts an empty portal array when an earlier URL is still there.
TEST_F(UrlConfig, UnusableDefaultAndNoCacheFails) {
    EXPECT_FALSE(loadUrlConfig("not json"));
    EXPECT_FALSE(loadUrlConfig(R"({"urls":{"tarn":[]}})"));
    EXPECT_FALSE(loadUrlConfig(R"({"urls":{"cdn":"https://c.invalid"}})"));
    EXPECT_TRUE(loadUrlConfig(R"({"urls":{"tarn":"https://p.invalid"}})"));
}

// In a string, blanks are skipped and digits are read up to the first other character, so "
// \t12abc" gives 12, while a sign or a leading letter gives 0. A JSON integer is taken as it is,
// even when negative. Any other type, a missing member or a document that is not an object gives
// 0.
TEST(TimeStamp, Forms) {
    struct Case {
        const char* doc;
        std::int64_t expected;
    };
    // 4294967296 is 2^32 and would become 0 if it passed through 32 bits. 18446744073709551615 is
    // 2^64-1, which a plain cast to int64 would turn into -1; it is limited to INT64_MAX instead.
    const Case cases[] = {
        {R"({"time_stamp":"135108798422495"})", 135108798422495},
        {R"({"time_stamp":" \t12abc"})", 12},
        {R"({"time_stamp":"-12"})", 0},
        {R"({"time_stamp":"+12"})", 0},
        {R"({"time_stamp":"a12"})", 0},
        {R"({"time_stamp":""})", 0},
        {R"({"time_stamp":42})", 42},
        {R"({"time_stamp":-42})", -42},
        {R"({"time_stamp":4294967296})", 4294967296},
        {R"({"time_stamp":1.5})", 0},
        {R"({"time_stamp":true})", 0},
        {R"({"time_stamp":null})", 0},
        {R"({"other":1})", 0},
        {R"([1])", 0},
        {R"({"time_stamp":"99999999999999999999999"})", INT64_MAX},
        {R"({"time_stamp":18446744073709551615})", INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeStamp(parse(c.doc)), c.expected) << c.doc;
}

// A string or a non-empty array replaces the list, and other values leave it alone. Within an
// array, non-strings, empty strings and repeats are dropped, and placeholders are expanded. The
// list is replaced even if nothing usable remains, so [5] empties it while [] keeps the old entry.
TEST_F(UrlConfig, ListsTakeAStringOrANonEmptyArray) {
    struct Case {
        const char* cdn;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> previous{"https://old.invalid"};
    const Case cases[] = {
        {R"("https://one.invalid")", {"https://one.invalid"}},
        {R"([])", previous},
        {R"(7)", previous},
        {R"({})", previous},
        {R"(["https://a.invalid", 3, null, "https://b.invalid", "https://a.invalid"])",
         {"https://a.invalid", "https://b.invalid"}},
        {R"(["https://{{clientId}}.invalid", ""])", {"https://CORVCOM.invalid"}},
        {R"([5])", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cdn);
        cdnUrls().clearAll();
        cdnUrls().add(previous[0], false);
        // loadList takes the object that holds the lists, not the whole document. The "tarn"
        // member beside it must not end up in the CDN list.
        rapidjson::Document d = parse(std::string(R"({"tarn":"p","cdn":)") + c.cdn + "}");
        loadList(d, "cdn", cdnUrls());
        EXPECT_EQ(cdnUrls().all(), c.expected);
    }
    cdnUrls().clearAll();
    cdnUrls().add(previous[0], false);
    loadList(parse(R"({"tarn":"p"})"), "cdn", cdnUrls());
    EXPECT_EQ(cdnUrls().all(), previous) << "missing member";
}

TEST_F(UrlConfig, DocumentWithoutUrlsStillAppliesTheRest) {
    portalUrls().add("https://p.invalid", false);
    UpdateJSONs::instance().path(launcher) = "/kept";
    rapidjson::Document d = parse(R"({"rum":{"url":"https://r.invalid/prod/log","is_enable":true},
        "in_game_resource":{"images":{"a.png":"/a?_={{timestamp}}","b":5}},
        "updates":{"app_game":"/g/{{os}}"}})");
    EXPECT_FALSE(applyUrlConfig(d, nullptr));
    EXPECT_EQ(portalUrls().all(), std::vector<std::string>{"https://p.invalid"});
    EXPECT_EQ(rumSettings().url, "https://r.invalid/prod/log");
    EXPECT_EQ(inGameImages().size(), 1u);
    EXPECT_EQ(inGameImages()["a.png"], "/a?_={{timestamp}}") << "images are not expanded here";
    EXPECT_EQ(UpdateJSONs::instance().pathFor(app_game), "/g/win");
    EXPECT_EQ(UpdateJSONs::instance().pathFor(launcher), "/kept");
    // A "urls" object with an empty portal array keeps the previous, non-empty list.
    EXPECT_TRUE(applyUrlConfig(parse(R"({"urls":{"tarn":[]}})"), nullptr));
}

// The second document overwrites "b" and leaves "a" alone. An array or a number where an object
// belongs changes nothing.
TEST_F(UrlConfig, ImagesAreAddedOrOverwrittenNeverRemoved) {
    applyImages(parse(R"({"in_game_resource":{"images":{"a":"1","b":"2"}}})"));
    applyImages(parse(R"({"in_game_resource":{"images":{"b":"3"}}})"));
    applyImages(parse(R"({"in_game_resource":{"images":[]}})"));
    applyImages(parse(R"({"in_game_resource":5})"));
    EXPECT_EQ(inGameImages(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
}

TEST_F(UrlConfig, ImageChecksComeWithTheDocumentThatNamesTheImage) {
    const std::string sha(64, 'a');
    inGameImageChecks().clear();
    applyImages(parse(R"({"in_game_resource":{"images":{"a":"1","b":"2","c":"3","d":"4"},
        "image_checks":{"a":{"size":10,"sha256":")" +
                      std::string(64, 'A') + R"("},
                        "b":{"size":0,"sha256":")" +
                      sha + R"("},
                        "c":{"size":10,"sha256":"abc"},
                        "x":{"size":10,"sha256":")" +
                      sha + R"("}}}})"));
    ASSERT_EQ(inGameImageChecks().size(), 1u) << "only well-formed checks of named images";
    EXPECT_EQ(inGameImageChecks()["a"].size, 10);
    EXPECT_EQ(inGameImageChecks()["a"].sha256, sha);
    // A document naming "a" again without a check takes the old one away with the old path.
    applyImages(parse(R"({"in_game_resource":{"images":{"a":"5"}}})"));
    EXPECT_TRUE(inGameImageChecks().empty());
}

TEST_F(UrlConfig, RumChangesCountGenerationsAndAreExported) {
    testsupport::TestDriver driver;
    const char* first = R"({"rum":{"is_enable":true,"url":"https://r.invalid/log","key":"K1",
        "dump":{"is_enable":true}}})";
    applyRum(parse(first), &driver);
    EXPECT_EQ(rumSettings().generation, 1);
    EXPECT_TRUE(rumSettings().isEnable);
    // The export is the whole "rum" object as compact JSON with its member order kept, so nested
    // members such as "dump" reach the child process too.
    EXPECT_EQ(driver.childEnv().at(L"CV_RUM_CONFIG_JSON"),
              L"{\"is_enable\":true,\"url\":\"https://r.invalid/log\",\"key\":\"K1\","
              L"\"dump\":{\"is_enable\":true}}");

    // Same url and key: nothing changes, not even isEnable, and nothing is re-exported.
    driver.setChildEnv(L"CV_RUM_CONFIG_JSON", L"marker");
    applyRum(parse(R"({"rum":{"is_enable":false,"url":"https://r.invalid/log","key":"K1"}})"),
             &driver);
    EXPECT_EQ(rumSettings().generation, 1);
    EXPECT_TRUE(rumSettings().isEnable);
    EXPECT_EQ(driver.childEnv().at(L"CV_RUM_CONFIG_JSON"), L"marker");

    // A changed key alone is a change; a missing key counts as "".
    applyRum(parse(R"({"rum":{"is_enable":false,"url":"https://r.invalid/log"}})"), &driver);
    EXPECT_EQ(rumSettings().generation, 2);
    EXPECT_EQ(rumSettings().key, "");
    EXPECT_FALSE(rumSettings().isEnable);
    EXPECT_NE(driver.childEnv().at(L"CV_RUM_CONFIG_JSON"), L"marker");

    // Without a string url nothing is read.
    for (const char* text : {R"({"rum":{"key":"K9"}})", R"({"rum":{"url":5,"key":"K9"}})",
                             R"({"rum":"x"})", R"([])"}) {
        applyRum(parse(text), &driver);
        EXPECT_EQ(rumSettings().generation, 2) << text;
    }
    // "is_enable" must be the JSON value true.
    applyRum(parse(R"({"rum":{"is_enable":"true","url":"https://r2.invalid"}})"), &driver);
    EXPECT_EQ(rumSettings().generation, 3);
    EXPECT_FALSE(rumSettings().isEnable);
}

TEST_F(UrlConfig, RumPollReportsEachGenerationOnceWhileEnabled) {
    int seen = 0;
    std::string url, key;
    applyRum(parse(R"({"rum":{"is_enable":false,"url":"https://r.invalid","key":"k"}})"), nullptr);
    EXPECT_FALSE(pollRumSettings(seen, url, key)) << "disabled";
    applyRum(parse(R"({"rum":{"is_enable":true,"url":"https://r2.invalid","key":"k2"}})"), nullptr);
    EXPECT_TRUE(pollRumSettings(seen, url, key));
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(url, "https://r2.invalid");
    EXPECT_EQ(key, "k2");
    EXPECT_FALSE(pollRumSettings(seen, url, key)) << "nothing changed";
}

TEST_F(UrlConfig, UpdatePathsKeepEarlierValuesAndAreExpanded) {
    UpdateJSONs& u = UpdateJSONs::instance();
    u.path(app_loader) = "/{{clientId}}/loader";
    ASSERT_EQ(u.loadString(R"({"updates":{"launcher":"/{{os}}/{{architecture}}"}})"), SUCCESS);
    EXPECT_EQ(u.pathFor(launcher), "/win/unified");
    EXPECT_EQ(u.pathFor(app_loader), "/CORVCOM/loader");
    EXPECT_EQ(u.pathFor(none), "");
}

}  // namespace
