/*
 * Checks how the Codex home folder is resolved and how the model list is built from the cache file
 * in that folder. The fixture points CODEX_HOME at a fresh temporary folder, so each of its tests
 * starts without a cache and writes its own if it needs one. What the probe returns is then
 * compared with the built-in catalog or with exact records, and the captured log shows whether a
 * fallback counted as an error.
 */
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "runners/CodexBuiltInModels.h"
#include "runners/CodexModelsSource.h"
#include "support/CodexHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(CodexHome, EnvironmentTildeAndDefault) {
    {
        ScopedEnv env("CODEX_HOME", QByteArray("/opt/codex-home"));
        EXPECT_EQ(codexHome(), QStringLiteral("/opt/codex-home"));
    }
    {
        ScopedEnv env("CODEX_HOME", QByteArray("~/alt/codex"));
        EXPECT_EQ(codexHome(), QDir::homePath() + QStringLiteral("/alt/codex"));
    }
    // Unset and set-but-empty must both give the default folder under the home directory.
    for (std::optional<QByteArray> unset : {std::optional<QByteArray>(), std::optional<QByteArray>("")}) {
        ScopedEnv env("CODEX_HOME", unset);
        EXPECT_EQ(codexHome(), QDir::homePath() + QStringLiteral("/.codex"));
    }
}

class CodexModelsSourceTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    // Members are initialised in declaration order, so home has to stay above env, which takes its
    // path.
    ScopedEnv env{"CODEX_HOME", home.path().toUtf8()};
    TestSupport::LogCapture log;

    void writeCache(const QByteArray& json) {
        // WriteOnly truncates, so a second call in the same test replaces the earlier cache. The
        // file is closed on return, which puts the bytes on disk before the probe reads them.
        QFile file(home.filePath(QStringLiteral("models_cache.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    static QStringList slugs(const std::vector<ProbedAgentModel>& models) {
        QStringList out;
        for (const auto& m : models)
            out << m.slug;
        return out;
    }
    bool loggedError() const {
        for (const auto& r : log.records())
            if (r.level == Log::Level::Error)
                return true;
        return false;
    }
};

TEST_F(CodexModelsSourceTest, MissingFileFallsBackSilently) {
    EXPECT_EQ(CodexModelsSource::probedModels(), CodexBuiltInModels::probedModels());
    EXPECT_TRUE(log.contains(QStringLiteral("falling back to the built-in Codex catalog")));
    EXPECT_FALSE(loggedError());
}

TEST_F(CodexModelsSourceTest, UnusableCachesFallBack) {
    struct Case {
        const char* json;
        // Whether the fallback must also be logged as an error: false for a well-formed cache that
        // merely lists nothing, true for one that cannot be read as expected. One bad entry spoils
        // the whole cache: in the third case "a" is valid, but its neighbour has no slug. "List"
        // with a capital does not count as listed.
        bool error;
    } cases[] = {
        {R"({"models": []})", false},
        {R"({"models": [{"slug": "a", "visibility": "hide"}, {"slug": "b", "visibility": "List"}]})", false},
        {R"({"models": [{"slug": "a"}, {"display_name": "no slug"}]})", true},
        {R"({"models": [{"slug": "a", "priority": 1.5}]})", true},
        {R"({"models": [{"slug": "a", "supported_reasoning_levels": [{"level": "low"}]}]})", true},
        {R"({"models": {"slug": "a"}})", true},
        {R"({"other": []})", true},
        {"not json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // A new capture for each case keeps an error logged by one case from counting for the
        // next.
        TestSupport::LogCapture caseLog;
        writeCache(c.json);
        EXPECT_EQ(CodexModelsSource::probedModels(), CodexBuiltInModels::probedModels());
        bool error = false;
        for (const auto& r : caseLog.records())
            error = error || (r.level == Log::Level::Error &&
                              r.text.contains(QStringLiteral("could not read models_cache.json: ")));
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(CodexModelsSourceTest, ListedEntriesByPriorityAsRecords) {
    // Of the five entries "hidden" is dropped although its priority 0 would put it first, which
    // leaves 4. The rest sort by ascending priority: "one" (1), then "five" and "five-b", whose 5
    // and 5.0 tie and keep file order, then "none", which has no priority. A missing or null
    // visibility counts as listed.
    writeCache(R"({"models": [
        {"slug": "five", "priority": 5, "display_name": "Five",
         "supported_reasoning_levels": [{"effort": "High"}, {"effort": "XHIGH"}, {"effort": "high"}],
         "default_reasoning_level": "Medium"},
        {"slug": "none", "visibility": null, "display_name": null},
        {"slug": "hidden", "priority": 0, "visibility": "hide"},
        {"slug": "one", "priority": 1, "displayName": "", "supported_reasoning_levels": []},
        {"slug": "five-b", "priority": 5.0, "unknown": {"x": 1}}
    ], "fetched_at": "2026-01-01"})");
    const auto models = CodexModelsSource::probedModels();
    EXPECT_EQ(slugs(models), QStringList({"one", "five", "five-b", "none"}));
    EXPECT_TRUE(log.contains(QStringLiteral("using 4 Codex models from the CLI cache")));

    // Efforts are lower-cased but not deduplicated, so "High" and "high" give two entries. The
    // default "medium" is kept though it is not among the levels.
    const ProbedAgentModel five{QStringLiteral("five"),
                                true,
                                QStringLiteral("Five"),
                                {QStringLiteral("high"), QStringLiteral("xhigh"), QStringLiteral("high")},
                                QStringLiteral("medium"),
                                false,
                                true,
                                {},
                                std::nullopt,
                                {}};
    EXPECT_EQ(models[1], five);
    // Camel-case names are accepted too; an empty name stays empty; no levels: no fast mode.
    EXPECT_EQ(models[0].displayName, QString());
    EXPECT_TRUE(models[0].efforts.isEmpty());
    EXPECT_FALSE(models[0].supportsFastMode);
    EXPECT_FALSE(models[0].defaultEffort);
    // A null display name falls back to the slug, unlike the empty one above.
    EXPECT_EQ(models[3].displayName, QStringLiteral("none"));
}
