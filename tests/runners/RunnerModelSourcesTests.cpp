/*
 * Installs one set of model sources and asks it for each agent's models in turn. The answers come
 * from different places: a callback given at construction, a built-in list, and the output of an
 * executable whose path the caller passes.
 */
#include "TestSupport.h"
#include "runners/ClaudeBuiltInModels.h"
#include "runners/RunnerModelSources.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(RunnerModelSources, InstalledSourcesAnswerPerKind) {
    const ProbedAgentModel builtIn{QStringLiteral("mistral/devstral"),
                                   true,
                                   QStringLiteral("Devstral"),
                                   {},
                                   std::nullopt,
                                   false,
                                   false,
                                   {},
                                   std::nullopt,
                                   {}};
    // The callback is the sole origin of the zorvan list, so the comparison below shows that its
    // answer is passed on unchanged.
    AgentModelSources::install(
        std::make_shared<RunnerModelSources>([builtIn] { return std::vector<ProbedAgentModel>{builtIn}; }));
    const auto sources = AgentModelSources::installed();
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->zorvanModels(), std::vector<ProbedAgentModel>{builtIn});
    EXPECT_EQ(sources->claudeModels(), ClaudeBuiltInModels::probedModels());
    EXPECT_FALSE(sources->codexModels().empty());

    QTemporaryDir dir;
    const QString pi =
        TestSupport::writeScript(dir.filePath(QStringLiteral("pi")),
                                 QStringLiteral("#!/bin/sh\nprintf 'provider model\\nacme     m1\\n'\n"));
    // The script prints a heading and one row; the heading must not become a model, and the row's
    // two columns are joined with a slash.
    const auto piModels = TestSupport::await(sources->piModels(pi));
    ASSERT_EQ(piModels.size(), 1u);
    EXPECT_EQ(piModels[0].slug, QStringLiteral("acme/m1"));
    // A missing executable must surface as an exception when awaited, not as an empty list.
    EXPECT_THROW(TestSupport::await(sources->cursorModels(dir.filePath(QStringLiteral("missing")))),
                 std::exception);
    // The installed sources would otherwise stay in place for later tests in the same process.
    AgentModelSources::install(nullptr);
}
