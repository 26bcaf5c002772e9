// release_publisher check against the demonstration's nginx: a published tree passes, and
// each fault a launcher would trip over is named.
#include "tools/release_check.h"
#include "tests/e2e_nginx/nginx_e2e.h"
#include "tests/support/fixture_release.h"
#include "tools/release_signing.h"

namespace e2enginx {
namespace {

// Publishes a signed release behind nginx, then runs the release check over HTTP and compares the
// problems and warnings it reports. nginx serves the same tree the publisher wrote, so a test
// damages a file on disk after SetUp and the next check() sees the damage. The publish reports
// kept in the fixture supply the file names, sizes and manifest paths for both the damage and the
// expected messages.
class ReleaseCheckTest : public NginxE2eTest {
protected:
    // The base SetUp has to come first: it creates the release and stage folders and the images
    // that publishPortal uses.
    void SetUp() override {
        NginxE2eTest::SetUp();
        std::string error;
        ASSERT_TRUE(tools::loadSigningKey(SIGNING_KEY_FIRST, key_, error)) << error;
        // Set before the first publish, because each one takes signing_ as it stands at that
        // moment. The pointer refers to a member of the fixture, so it stays valid for the whole
        // test.
        signing_.key = &key_;
        startNginx();
        publishPortal();
        launcher_ = publish(Launcher::launcher, LAUNCHER_RECORD_VERSION, stageLauncher());
        publish(Launcher::app_loader, "1.0.0", stageLoader("1.0.0"));
        publish(Launcher::app_game, "1.0.0", stageGame("1.0.0", 1));
        // The second game version gives the publisher a predecessor to build a patch from, which
        // is why the tests can use patches.at(0) of this report.
        game_ = publish(Launcher::app_game, "1.0.1", stageGame("1.0.1", 1));
    }

    // Without a key the list of public keys stays empty. The result has to agree with the problem
    // list alone, so a report that holds only warnings still counts as good.
    tools::ReleaseCheckReport check(bool withKey = true) {
        tools::ReleaseCheck c;
        c.baseUrl = base() + "/";
        if (withKey) {
            std::string error;
            EXPECT_TRUE(Launcher::parseReleasePublicKeys(key_.publicKey, c.keys, error)) << error;
        }
        tools::ReleaseCheckReport report;
        const bool good = tools::checkRelease(c, report);
        EXPECT_EQ(good, report.problems.empty());
        return report;
    }

    // One line per entry, so a single find covers the whole list and a failed expectation can
    // print it.
    static std::string joined(const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& l : lines)
            out += l + "\n";
        return out;
    }

    tools::SigningKey key_;
    tools::ComponentReport launcher_, game_;
};

TEST_F(ReleaseCheckTest, PublishedTreePassesWithTheCacheHeadersOfEachKind) {
    const tools::ReleaseCheckReport report = check();
    EXPECT_TRUE(report.problems.empty()) << joined(report.problems);
    EXPECT_TRUE(report.warnings.empty()) << joined(report.warnings);
    const std::string checked = joined(report.checked);
    // Both documents of the portal, the manifests, the game's package, its index and its patch.
    for (const std::string& file :
         {std::string("the URL configuration"), std::string("the routes"), game_.full.file,
          game_.fullIndex.file, game_.patches.at(0).file, launcher_.full.file})
        EXPECT_NE(checked.find(file), std::string::npos) << file << "\n" << checked;
    EXPECT_NE(checked.find("image "), std::string::npos) << checked;
}

TEST_F(ReleaseCheckTest, MissingPackageFails) {
    // cdnFile takes the version folder from the full package's name: app_game-1.0.1.zip leads to
    // 1.0.1, where the patch lies too.
    fs::remove(cdnFile(game_, game_.patches.at(0).file));
    const tools::ReleaseCheckReport report = check();
    // Exactly one problem: the missing patch is reported once and nothing else in the tree is
    // blamed for it.
    ASSERT_EQ(report.problems.size(), 1u) << joined(report.problems);
    EXPECT_NE(report.problems[0].find(game_.patches.at(0).file + ": HTTP status 404"),
              std::string::npos)
        << report.problems[0];
}

TEST_F(ReleaseCheckTest, ChangedOrTruncatedPackageFails) {
    // The flipped byte leaves the size as it was, so only the checksum can reveal the change. The
    // launcher's package below loses its last byte instead and is expected to be reported by its
    // size.
    flipByte(cdnFile(game_, game_.full.file));
    const fs::path launcherPackage = cdnFile(launcher_, launcher_.full.file);
    fs::resize_file(launcherPackage, fs::file_size(launcherPackage) - 1);
    // One run has to name both faults, so the check must go on after the first bad package.
    const std::string problems = joined(check().problems);
    EXPECT_NE(problems.find(game_.full.file + ": checksum "), std::string::npos) << problems;
    EXPECT_NE(problems.find(launcher_.full.file + ": " + std::to_string(launcher_.full.size - 1) +
                            " bytes, the manifest says"),
              std::string::npos)
        << problems;
}

// The index a manifest names is checked like a package and read as a launcher reads it.
TEST_F(ReleaseCheckTest, MissingChangedOrUnreadableFileIndexFails) {
    // The same two kinds of damage as for packages, on two different components so that a single
    // check shows both.
    fs::remove(cdnFile(game_, game_.fullIndex.file));
    flipByte(cdnFile(launcher_, launcher_.fullIndex.file));
    std::string problems = joined(check().problems);
    EXPECT_NE(problems.find(game_.fullIndex.file + ": HTTP status 404"), std::string::npos)
        << problems;
    EXPECT_NE(problems.find(launcher_.fullIndex.file + ": checksum "), std::string::npos)
        << problems;

    // A document of another format that the manifest names with its size and SHA-256 (an
    // unsigned manifest, checked without a key).
    const std::string other = R"({"file_index": 2, "files": []})";
    testsupport::writeFile(cdnFile(game_, game_.fullIndex.file), other);
    // Rebuilds the three lines of an entry exactly as they stand in the manifest, line breaks and
    // indentation included, since they are searched for as plain text. If the publisher's layout
    // changes, this has to change with it.
    const auto item = [](const tools::PublishedFile& f) {
        return "\"file\": \"" + f.file + "\",\n        \"size\": " + std::to_string(f.size) +
               ",\n        \"checksum\": \"" + f.sha256 + "\"";
    };
    std::string manifest = testsupport::readFile(game_.manifest);
    const std::size_t at = manifest.find(item(game_.fullIndex));
    // Has to be fatal: replacing at npos would throw.
    ASSERT_NE(at, std::string::npos) << manifest;
    // The name stays and only size and checksum change, so the entry describes the 30 bytes of the
    // new document correctly. What remains to be found is the content itself.
    tools::PublishedFile replaced = game_.fullIndex;
    replaced.size = other.size();
    replaced.sha256 = testsupport::sha256Hex(other);
    manifest.replace(at, item(game_.fullIndex).size(), item(replaced));
    testsupport::writeFile(game_.manifest, manifest);
    // Checked without a key because the edited manifest no longer matches its signature. The
    // launcher's index is still damaged from above, so the message is searched for and the
    // problems are not counted.
    problems = joined(check(false).problems);
    EXPECT_NE(problems.find(game_.fullIndex.file + ": not a file index of its package"),
              std::string::npos)
        << problems;
}

TEST_F(ReleaseCheckTest, SignaturesAreChecked) {
    // A manifest changed after signing: its signature no longer matches; without a key only
    // the form of the signatures is judged.
    const std::string text = testsupport::readFile(game_.manifest);
    // A trailing space leaves the JSON's meaning unchanged but alters the signed bytes, so the
    // signature is the only thing that can fail.
    testsupport::writeFile(game_.manifest, text + " ");
    const std::string problems = joined(check().problems);
    EXPECT_NE(problems.find("manifest of app_game at " + base() + "/cdn" + game_.manifestUrlPath +
                            ": signature invalid"),
              std::string::npos)
        << problems;
    const tools::ReleaseCheckReport unkeyed = check(false);
    EXPECT_TRUE(unkeyed.problems.empty()) << joined(unkeyed.problems);
    EXPECT_NE(joined(unkeyed.warnings).find("no public key"), std::string::npos);

    fs::path sig = game_.manifest;
    // Appends to the file name without a separator: app_game.json becomes app_game.json.sig,
    // whereas /= would look inside a folder of that name.
    sig += ".sig";
    fs::remove(sig);
    EXPECT_NE(joined(check().problems).find("signature missing"), std::string::npos);
}

}  // namespace
}  // namespace e2enginx
