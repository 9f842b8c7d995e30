/*
 * Prepares a new store, window and palette for each test and offers helpers to fill the store and
 * to read results as plain lists. SetUp opens the store, saves one agent and connects the window
 * to its configuration and resolver. A test then adds projects and conversations through the main
 * context, each helper saving as it goes, and calls configure() itself, since SetUp leaves the
 * palette unconfigured.
 */
#pragma once

// A store in a temporary folder, a window over its main context (the real
// store look-ups and a configuration store with a settings file of its own)
// and a palette model configured with both.

#include "commands/CommandPaletteModel.h"
#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "shell/ConfigStore.h"
#include "shell/ModelContextResolver.h"
#include "shell/WindowState.h"
#include "support/AppSettings.h"

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

// A settings file of the test's own, empty at the start; made before the
// configuration store reads it.
struct OwnSettingsFile {
    // Test mode redirects the standard paths, so it is switched on before the file path is asked
    // for; the other way round, the file removed could be the user's own.
    OwnSettingsFile() {
        QStandardPaths::setTestModeEnabled(true);
        QFile::remove(AppSettings::filePath());
    }
    ~OwnSettingsFile() { QFile::remove(AppSettings::filePath()); }
};

class PaletteFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
        agent = context().insert(
            std::make_unique<Agent>(AgentType::claude, QStringLiteral("/usr/bin/claude"), true, 0, at(0)));
        context().save();
        window.setConfigStore(&config);
        // The resolver is built over the main context, so the store has to be open by now.
        window.setResolver(std::make_shared<ModelContextResolver>(context()));
    }

    ModelContext& context() { return persistence->mainContext(); }
    static QDateTime at(int seconds) {
        // A fixed base in UTC gives the same times in each run; at(5) is five seconds after at(0).
        return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
    }

    Project* addProject(const QString& name, qint64 sidebarOrder = 0, int createdAt = 0,
                        const QString& folder = {}) {
        const QString path = folder.isEmpty() ? QStringLiteral("/tmp/projects/") + name : folder;
        Project* project = context().insert(
            std::make_unique<Project>(QUrl::fromLocalFile(path), name, true, sidebarOrder, at(createdAt)));
        context().save();
        return project;
    }
    // A saved conversation, prompted now (so each one added is the newest).
    Conversation* addConversation(Project* project, const std::optional<QString>& title) {
        Conversation* conversation =
            context().insert(std::make_unique<Conversation>(project, agent, at(1), at(1)));
        if (title)
            conversation->rename(*title);
        // Creation times are all at(1), so only the prompt time sets conversations apart; the wait
        // keeps two of them from sharing a millisecond.
        QThread::msleep(2);
        conversation->touchLastPrompt();
        context().save();
        return conversation;
    }

    void configure() {
        palette.configure(&window, &context(), [this] { ++settingsOpened; });
    }
    QStringList sectionIDs() const {
        QStringList ids;
        for (const CommandPaletteSection& section : palette.sections())
            ids.append(section.id);
        return ids;
    }
    static QStringList ids(const QList<CommandPaletteItem>& items) {
        QStringList result;
        for (const CommandPaletteItem& item : items)
            result.append(item.id);
        return result;
    }
    static QStringList titles(const QList<CommandPaletteItem>& items) {
        QStringList result;
        for (const CommandPaletteItem& item : items)
            result.append(item.title);
        return result;
    }
    // Returns the first match, or null if there is none. The pointer leads into `items`, so the
    // list must outlive it and stay unchanged.
    static const CommandPaletteItem* find(const QList<CommandPaletteItem>& items, const QString& id) {
        for (const CommandPaletteItem& item : items)
            if (item.id == id)
                return &item;
        return nullptr;
    }

    // Members are built in this order and destroyed in reverse. The old settings file is therefore
    // gone before `config` is built, and the new one is removed after `config` is destroyed.
    OwnSettingsFile settingsFile;
    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    Agent* agent = nullptr;
    ConfigStore config;
    WindowState window;
    // Declared after the window and the store it is configured with, so it is destroyed before
    // them.
    CommandPaletteModel palette;
    int settingsOpened = 0;
};
