// The portal documents and brand images, read back the way the launcher takes them: the
// cached copy through its start-up selection, the images at the paths their templates name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/fallbacks.h"
#include "config/resources.h"
#include "config/scrambled.h"
#include "config/url_config.h"
#include "platform/child_process.h"
#include "tests/release/release_fixture.h"
#include "tools/build_paths.h"
#include "update/checksum.h"

namespace releasetest {
namespace {

// Tests fill a PortalRelease, publish it into the fixture's temporary tree and read the result
// back from disk. A second publish in the same test meets the documents of the first, and the
// tests about kept values and rising stamps depend on that order.
class PublishPortalTest : public ReleaseTest {
protected:
    // The smallest release that publishes without complaint. The first portal URL ends in a slash
    // and the second does not, so a test can see that the slash is dropped on the way to the
    // launcher.
    tools::PortalRelease release() const {
        tools::PortalRelease r;
        r.releaseTree = tree();
        r.portalUrls = {"http://127.0.0.1:1/portal/", "http://127.0.0.1:2/portal"};
        r.cdnUrls = {"http://127.0.0.1:3/cdn", "http://127.0.0.1:4/cdn"};
        return r;
    }

    // A failed publish is recorded with EXPECT because gtest's ASSERT cannot be used in a function
    // that returns a value. The test then goes on with whatever the report holds.
    tools::PortalReport publish(const tools::PortalRelease& r) {
        tools::PortalReport report;
        std::string error;
        EXPECT_TRUE(tools::publishPortal({}, r, report, error)) << error;
        return report;
    }

    // Parsed afresh from disk at each call, so after a second publish it shows the new document.
    rapidjson::Document published() { return readJson(tree() / "portal/v1.4/tbx/launcher"); }

    // Follows one or two member names, stopping after `a` when `b` is null. Failures come back as
    // marker strings, so EXPECT_EQ prints a readable difference: "rum" then "is_enable" gives
    // "true" for a JSON true, "<missing>" when a name is absent and "<other>" for a number.
    static std::string text(const rapidjson::Value& v, const char* a, const char* b = nullptr) {
        const rapidjson::Value* at = &v;
        for (const char* name : {a, b}) {
            if (!name)
                break;
            // The object test has to come first, since rapidjson asserts when HasMember is called
            // on anything but an object.
            if (!at->IsObject() || !at->HasMember(name))
                return "<missing>";
            at = &(*at)[name];
        }
        return at->IsString() ? at->GetString()
               : at->IsBool() ? (at->GetBool() ? "true" : "false")
                              : "<other>";
    }
};

TEST_F(PublishPortalTest, TheLauncherStartsWithTheCachedConfiguration) {
    fs::create_directories(path("images"));
    testsupport::writeFile(path("images/Launcher_bg.bmp"), "BM background");
    testsupport::writeFile(path("images/favicon.ico"), "icon");
    tools::PortalRelease r = release();
    r.imagesDir = path("images");
    r.rumUrl = "http://127.0.0.1:5/rum/log";
    r.rumKey = "demo-key";
    const tools::PortalReport report = publish(r);
    EXPECT_EQ(report.urlConfig, tree() / "portal/v1.4/tbx/launcher");
    EXPECT_EQ(report.routes, tree() / "portal/v1.4/routes/slate");
    EXPECT_TRUE(report.warnings.empty());

    fs::path cached;
    std::string error;
    ASSERT_TRUE(tools::cacheUrlConfig(tree(), path("install"), cached, error)) << error;
    EXPECT_EQ(cached, path("install/storage/.config/url_config.json"));
    // Read as unsigned char because plain char may be signed, and a byte of 0x80 or above would
    // then compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(testsupport::readFile(cached)[0]),
              Launcher::kScrambleByte);

    rapidjson::Document defaults;
    defaults.Parse(Launcher::loadResourceText(Launcher::kUrlConfigResource).c_str());
    // The image list outlives a single call, so it is emptied here. Otherwise entries from earlier
    // in the process could count towards the two expected below.
    Launcher::inGameImages().clear();
    // Fills the static URL lists and image tables that the checks below read, so it has to succeed
    // before they mean anything.
    ASSERT_TRUE(Launcher::URLConfig::selectAndApply(tools::widePath(cached), defaults));
    EXPECT_EQ(Launcher::URLConfig::portalUrls().all(),
              (std::vector<std::string>{"http://127.0.0.1:1/portal", "http://127.0.0.1:2/portal"}));
    // These URLs were given without a trailing slash and so come back exactly as passed in.
    EXPECT_EQ(Launcher::URLConfig::cdnUrls().all(), r.cdnUrls);
    // The update paths stay the launcher's own.
    EXPECT_EQ(Launcher::UpdateJSONs::instance().pathFor(Launcher::app_game).substr(0, 48),
              "/prod/global/updates/slate/app/game/app_game.jso");

    // Fatal on purpose: with an empty list the loop below would pass without checking an image.
    ASSERT_EQ(Launcher::inGameImages().size(), 2u);
    for (const auto& [name, templ] : Launcher::inGameImages()) {
        SCOPED_TRACE(name);
        // Maps the image's URL template to a file below the tree's cdn folder. The result may be
        // empty, hence the ASSERT before it is dereferenced.
        auto file = tools::filePathFor(tree() / "cdn", templ);
        ASSERT_TRUE(file);
        EXPECT_EQ(testsupport::readFile(*file), testsupport::readFile(path("images") / name));
        // Each with the size and SHA-256 the launcher checks it against.
        const Launcher::ImageCheck check = Launcher::inGameImageChecks().at(name);
        EXPECT_EQ(check.size, static_cast<std::int64_t>(fs::file_size(*file)));
        EXPECT_EQ(check.sha256,
                  Launcher::fileDigestHex(tools::widePath(*file), Launcher::DigestKind::sha256));
    }

    const rapidjson::Document doc = published();
    EXPECT_EQ(text(doc, "scheme_version"), "v1.4");
    EXPECT_EQ(text(doc, "rum", "url"), "http://127.0.0.1:5/rum/log");
    EXPECT_EQ(text(doc, "rum", "key"), "demo-key");
    EXPECT_EQ(text(doc, "rum", "is_enable"), "true");
    // The published stamp has to beat the embedded default's, as cacheUrlConfig refuses an older
    // configuration.
    EXPECT_GT(Launcher::URLConfig::timeStamp(doc), Launcher::URLConfig::timeStamp(defaults));

    const rapidjson::Document routes = readJson(report.routes);
    EXPECT_EQ(text(routes, "clientid"), "CORVCOM");
    // The routes document carries one URL per service, the first of each list, here with the
    // portal's trailing slash removed.
    EXPECT_EQ(text(routes, "routes", "portal"), "http://127.0.0.1:1/portal");
    EXPECT_EQ(text(routes, "routes", "cdn"), "http://127.0.0.1:3/cdn");
}

TEST_F(PublishPortalTest, APublishKeepsWhatItIsNotToldAndMovesTheStampForward) {
    fs::create_directories(path("images"));
    testsupport::writeFile(path("images/Launcher_bg.bmp"), "one");
    testsupport::writeFile(path("images/logo.png"), "logo");
    tools::PortalRelease r = release();
    r.imagesDir = path("images");
    r.rumUrl = "http://127.0.0.1:5/rum/log";
    const auto first = publish(r);
    // Let the images look old, then publish once more with one of them changed.
    // Whole seconds: a file system keeps its times at its own resolution (NTFS: 100 ns).
    const auto old = std::chrono::time_point_cast<std::chrono::seconds>(
        fs::file_time_type::clock::now() - std::chrono::hours(24));
    // Ages the published copies, not the sources. Without this, a file left alone and a file
    // written again could carry nearly the same time.
    for (const fs::path& image : first.images)
        fs::last_write_time(image, old);
    // "two" is as long as "one", so a comparison of sizes alone would miss this change.
    testsupport::writeFile(path("images/Launcher_bg.bmp"), "two");
    // No rumUrl is set here, so the collector address checked below can come only from the first
    // publish.
    tools::PortalRelease again = release();
    again.imagesDir = path("images");
    again.routes = {{"shop", "https://shop.example/"}};
    const auto second = publish(again);

    // The comparison is strict: two publishes in quick succession still need different stamps.
    EXPECT_GT(second.timeStamp, first.timeStamp);
    EXPECT_EQ(text(published(), "rum", "url"), "http://127.0.0.1:5/rum/log");
    for (const fs::path& image : second.images) {
        SCOPED_TRACE(image.string());
        // One equality covers both cases: logo.png must still have the old time, while
        // Launcher_bg.bmp must not.
        const bool changed = image.filename() == "Launcher_bg.bmp";
        // An unchanged image keeps its time, so the launcher's conditional request is answered
        // with "not modified".
        EXPECT_EQ(fs::last_write_time(image) == old, !changed);
    }
    EXPECT_EQ(text(readJson(second.routes), "routes", "shop"), "https://shop.example/");

    // A stamp given by hand that goes back is published, with a warning.
    tools::PortalRelease back = release();
    // The first stamp is lower than the second publish's, which is the one now in the tree.
    back.timeStamp = first.timeStamp;
    EXPECT_FALSE(publish(back).warnings.empty());
}

TEST_F(PublishPortalTest, ANewCollectorNeverGetsTheBaseDocumentsKey) {
    tools::PortalRelease r = release();
    r.rumUrl = "http://127.0.0.1:5/rum/log";
    publish(r);
    // The key must be present and empty; an absent one would read as "<missing>" and fail.
    EXPECT_EQ(text(published(), "rum", "key"), "");
    tools::PortalRelease off = release();
    // Disabling changes the flag and leaves the collector URL of the previous publish in place.
    off.rumDisabled = true;
    publish(off);
    EXPECT_EQ(text(published(), "rum", "is_enable"), "false");
    EXPECT_EQ(text(published(), "rum", "url"), "http://127.0.0.1:5/rum/log");
}

TEST_F(PublishPortalTest, RefusesListsTheLauncherCannotUse) {
    // `error` is a fragment looked for in the message, so the rest of the wording may change
    // freely.
    struct Case {
        const char* what;
        std::vector<std::string> portals, cdns;
        std::string error;
    } cases[] = {
        {"no portal", {}, {"http://a/cdn"}, "at least one"},
        {"no CDN", {"http://a/portal"}, {}, "at least one"},
        {"other scheme", {"ftp://a/portal"}, {"http://a/cdn"}, "not a usable base URL"},
        {"blank", {"http://a/por tal"}, {"http://a/cdn"}, "not a usable base URL"},
        {"query", {"http://a/portal"}, {"http://a/cdn?x=1"}, "not a usable base URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tools::PortalRelease r = release();
        r.portalUrls = c.portals;
        r.cdnUrls = c.cdns;
        tools::PortalReport report;
        std::string error;
        EXPECT_FALSE(tools::publishPortal({}, r, report, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // All cases share one tree, so this also shows that no earlier refusal left a portal
        // folder behind.
        EXPECT_FALSE(fs::exists(tree() / "portal"));
    }
    // Without a published configuration there is nothing to cache.
    fs::path cached;
    std::string error;
    EXPECT_FALSE(tools::cacheUrlConfig(tree(), path("install"), cached, error));
    EXPECT_NE(error.find("no URL configuration"), std::string::npos) << error;
}

TEST_F(PublishPortalTest, AConfigurationOlderThanTheEmbeddedDefaultIsNotCached) {
    tools::PortalRelease r = release();
    // Far below the embedded default's stamp. Publishing accepts it with a warning, while caching
    // refuses it.
    r.timeStamp = 1000;
    const auto report = publish(r);
    EXPECT_FALSE(report.warnings.empty());
    fs::path cached;
    std::string error;
    EXPECT_FALSE(tools::cacheUrlConfig(tree(), path("install"), cached, error));
    EXPECT_NE(error.find("older"), std::string::npos) << error;
    // The refusal comes before the install folder is created.
    EXPECT_FALSE(fs::exists(path("install")));
}

// The program's own help explains every command, and misuse is told apart from failure.
TEST(PublisherCommandLine, HelpAndUsage) {
    testsupport::TempDir dir;
    const std::string out = (dir.path() / "out.txt").string();
    const std::string exe = RELEASE_PUBLISHER_BUILD_PATH;
    ASSERT_EQ(std::system((exe + " --help > " + out).c_str()), 0);
    const std::string help = testsupport::readFile(out);
    for (const char* word : {"component", "portal", "cache-config", "--kind", "--version",
                             "--source", "--release", "--cdn", "--images"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // Starts the program without a shell and returns its exit code. When no code is available the
    // result is -1, which matches neither 1 nor 2.
    auto status = [&](const std::vector<std::wstring>& args) {
        platform::ChildProcess child;
        EXPECT_TRUE(child.start(tools::widePath(exe), args, {}));
        return child.wait().value_or(-1);
    };
    // Exit code 2 stands for misuse: here missing options, then an unknown kind, then an unknown
    // command.
    EXPECT_EQ(status({L"component", L"--kind", L"app_game"}), 2);
    EXPECT_EQ(status({L"component", L"--kind", L"game", L"--version", L"1", L"--source", L".",
                      L"--release", L"."}),
              2);
    EXPECT_EQ(status({L"frobnicate"}), 2);
    // A complete command line whose source folder does not exist gets past the argument checks and
    // fails in the work itself, hence 1.
    EXPECT_EQ(status({L"component", L"--kind", L"app_game", L"--version", L"1", L"--source",
                      tools::widePath(dir.path() / "missing"), L"--release",
                      tools::widePath(dir.path() / "tree")}),
              1);
}

}  // namespace
}  // namespace releasetest
