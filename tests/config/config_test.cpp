#include "config/config.h"

#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

using Launcher::Config;
using Launcher::RESULT_CODE;

std::string detectedArch() {
    return platform::runsX64Programs() ? "x64" : "x86";
}

// Wraps the given members in the "config" object, so that a case lists only what it varies.
std::string doc(const std::string& members) {
    return "{\"config\":{" + members + "}}";
}

TEST(Config, EnvironmentIsCanonicalisedOrRejected) {
    struct Case {
        const char* environment;  // null: member missing
        RESULT_CODE result;
        int kind;
        const char* canonical;
    };
    // A missing or empty environment counts as live. Case is ignored but spaces are not, so "
    // live" is refused; a refused value stays as it was written, with kind 0.
    const Case cases[] = {
        {"LIVE", Launcher::SUCCESS, 1, "live"},
        {"Uat", Launcher::SUCCESS, 2, "uat"},
        {"test", Launcher::SUCCESS, 3, "test"},
        {"dR", Launcher::SUCCESS, 4, "dr"},
        {"", Launcher::SUCCESS, 1, "live"},
        {nullptr, Launcher::SUCCESS, 1, "live"},
        {"prod", Launcher::INVALID_ENVIRONMENT, 0, "prod"},
        {" live", Launcher::INVALID_ENVIRONMENT, 0, " live"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment ? c.environment : "(missing)");
        Config config;
        std::string members = "\"brandId\":\"b\",\"clientId\":\"ABC\"";
        if (c.environment)
            members += std::string(",\"environment\":\"") + c.environment + "\"";
        EXPECT_EQ(config.loadString(doc(members).c_str()), c.result);
        EXPECT_EQ(config.environmentKind, c.kind);
        EXPECT_EQ(config.environment, c.canonical);
        // The brand is still "b" and not "B", so loading ended before the upper-casing step.
        if (c.result != Launcher::SUCCESS) {
            EXPECT_EQ(config.brandId, "b") << "later steps do not run";
            EXPECT_TRUE(config.storageId.empty());
        }
    }
}

TEST(Config, StorageIdIsPathIdOrClientIdWithEnvironmentSuffix) {
    struct Case {
        const char* members;
        const wchar_t* storageId;
    };
    // A pathId is used alone, without a suffix. Otherwise the clientId gets an underscore and the
    // environment in upper case, except for live, which adds nothing. With neither id only the
    // suffix remains, as in "_DR".
    const Case cases[] = {
        {R"("clientId":"ABC","environment":"test")", L"ABC_TEST"},
        {R"("clientId":"ABC","environment":"uat")", L"ABC_UAT"},
        {R"("clientId":"ABC","environment":"live")", L"ABC"},
        {R"("clientId":"ABC")", L"ABC"},
        {R"("clientId":"ABC","pathId":"P1","environment":"test")", L"P1"},
        {R"("pathId":"P1","environment":"dr")", L"P1"},
        {R"("environment":"dr")", L"_DR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        Config config;
        ASSERT_EQ(config.loadString(doc(std::string("\"brandId\":\"b\",") + c.members).c_str()),
                  Launcher::SUCCESS);
        EXPECT_EQ(config.storageId, c.storageId);
    }
}

TEST(Config, BrandIsRequiredAndUpperCased) {
    // A missing brand, an empty one and one that is not a string give the same error. The kind
    // stays 0, although a missing environment would otherwise give 1, so the brand is checked
    // first.
    for (const char* members :
         {R"("clientId":"A")", R"("brandId":"","clientId":"A")", R"("brandId":7,"clientId":"A")"}) {
        Config config;
        EXPECT_EQ(config.loadString(doc(members).c_str()), Launcher::INVALID_BRAND) << members;
        EXPECT_EQ(config.environmentKind, 0);
    }
    Config config;
    ASSERT_EQ(config.loadString(doc(R"("brandId":"corv-x")").c_str()), Launcher::SUCCESS);
    EXPECT_EQ(config.brandId, "CORV-X");
    // Without a name the brand id is used, already in upper case.
    EXPECT_EQ(config.name, "CORV-X");
    EXPECT_EQ(config.language, "en");
    // This document has no brandId and still loads, because the same object keeps the brand from
    // the first load. Members that are present replace the earlier values.
    ASSERT_EQ(config.loadString(doc(R"("name":"Shown","language":"fr")").c_str()),
              Launcher::SUCCESS);
    EXPECT_EQ(config.name, "Shown");
    EXPECT_EQ(config.language, "fr");
}

TEST(Config, ArchitectureIsDetectedUnlessConfigured) {
    struct Case {
        const char* members;
        const char* appLoaderArch;  // null: detected
    };
    // An appLoaderArch in the document has no influence: with "unified" the detected value wins
    // over x64, and with arm64 the value of arch does.
    const Case cases[] = {
        {R"("arch":"unified")", nullptr}, {R"("arch":"UnIfIeD")", nullptr},
        {R"("arch":"")", nullptr},        {R"("appLoaderArch":"x64","arch":"unified")", nullptr},
        {R"("arch":"x86")", "x86"},       {R"("arch":"arm64","appLoaderArch":"x64")", "arm64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        Config config;
        ASSERT_EQ(config.loadString(doc(std::string("\"brandId\":\"b\",") + c.members).c_str()),
                  Launcher::SUCCESS);
        EXPECT_EQ(config.appLoaderArch, c.appLoaderArch ? c.appLoaderArch : detectedArch());
        // A null entry in the table means detection, so the flag must be set for exactly those
        // rows.
        EXPECT_EQ(config.isAutoDetectAppLoaderArch, c.appLoaderArch == nullptr);
    }
}

TEST(Config, UnboundMembersHaveNoEffect) {
    Config config;
    // region has no field to go to. It must neither fail the load nor keep the members around it
    // from being read.
    ASSERT_EQ(
        config.loadString(
            doc(R"("brandId":"b","region":"eu","tag":"t1","siteId":"s","pathId":"p")").c_str()),
        Launcher::SUCCESS);
    EXPECT_EQ(config.tag, "t1");
    EXPECT_EQ(config.siteId, "s");
    EXPECT_EQ(config.pathId, "p");
}

}  // namespace
