#pragma once

// The agents pane's tests: a temporary store read through its main context,
// the real model sources (Claude's built-in catalogue, Codex's read from a
// models_cache.json under a temporary CODEX_HOME, pi's from a stand-in
// script), and helpers to find widgets and wait for the store.

#include "../AgentStoreFixture.h"

#include "ScopedEnv.h"
#include "TestSupport.h"
#include "builtin_agent/ZorvanAgent.h"
#include "runners/RunnerModelSources.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <optional>

class SettingsViewFixture : public AgentStoreFixture {
protected:
    void SetUp() override {
        AgentStoreFixture::SetUp();
        QDir().mkpath(dir.filePath(QStringLiteral("codex")));
        QFile cache(dir.filePath(QStringLiteral("codex/models_cache.json")));
        ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
        cache.write(R"({"models": [{"slug": "gpt-5-codex", "priority": 1, "display_name": "GPT-5 Codex"},
                                   {"slug": "gpt-5", "priority": 2, "display_name": "GPT-5"}]})");
        cache.close();
        codexHome.emplace("CODEX_HOME", dir.filePath(QStringLiteral("codex")).toUtf8());
        if (!AgentModelSources::installed())
            AgentModelSources::install(
                std::make_shared<RunnerModelSources>([] { return ZorvanAgent::probedModels(); }));
    }

    // A stand-in pi that prints the recorded model table.
    QString piStub() {
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        return TestSupport::writeScript(
            dir.filePath(QStringLiteral("bin/pi")),
            QStringLiteral("#!/bin/sh\n[ \"$1\" = --list-models ] || exit 9\ncat '%1' >&2\n")
                .arg(TestSupport::testData(QStringLiteral("agents/pi-list-models.stderr.txt"))));
    }

    template <typename T = QWidget> static T* find(const QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }
    template <typename T = QWidget> static QList<T*> findAll(const QWidget& root, const char* name) {
        return root.findChildren<T*>(QString::fromLatin1(name));
    }
    static bool waitFor(const std::function<bool()>& done, int milliseconds = 15000) {
        return QTest::qWaitFor(done, milliseconds);
    }
    // What another connection reads from the store.
    std::unique_ptr<ModelContext> fresh() { return persistence->makeContext(); }

    std::optional<ScopedEnv> codexHome;
    TestSupport::LogCapture log;
};
