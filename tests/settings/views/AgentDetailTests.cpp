/*
 * Exercises the settings page of a single agent: which sections a kind gets, when its model list
 * refreshes, how edits reach the store and how failures are shown. Pages are built from the
 * persistence and an agent id, then driven through child widgets found by object name. Writes are
 * checked through fresh(), while SQL triggers that abort a statement stand for a failing disk.
 * Refreshes, path checks and failed saves finish later through the event loop, so the tests wait
 * for them before they look at the result.
 */
#include "SettingsViewFixture.h"

#include "settings/views/AgentModelRow.h"
#include "settings/views/AgentModelsSection.h"
#include "settings/views/SettingsAgentDetailView.h"
#include "settings/views/SettingsAgentsView.h"
#include "settings/views/SettingsPageStack.h"
#include "shell/views/ErrorCaption.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

class AgentDetailTest : public SettingsViewFixture {
protected:
    // An agent of a kind the application does not know, as a newer build may store.
    PersistentIdentifier unknownAgent(const char* typeRaw) {
        // Plain SQL is used because the AgentType enum has no value for such a kind. The text is
        // spliced between single quotes as it is, so it must not contain one itself.
        storeSql((std::string(
                      "INSERT INTO agents (path, type_raw, enabled, created_at, \"order\") VALUES (NULL, '") +
                  typeRaw + "', 1, 0, 0)")
                     .c_str());
        // Fetched by the raw text, since the insert went past the context and returned no object.
        // Taking element 0 relies on the row having just been written.
        return context()
            .fetch<Agent>({QStringLiteral("type_raw = ?"), {QString::fromLatin1(typeRaw)}})[0]
            ->id();
    }
    static QStringList slugs(const SettingsAgentDetailView& page) {
        QStringList out;
        // Rows are taken in the order findChildren gives them, and the tests compare that order
        // too, not just the set of slugs.
        for (auto* row : page.findChildren<AgentModelRow*>(QStringLiteral("agent.model")))
            out << row->slug();
        return out;
    }
    static QString placeholder(const QWidget& page) {
        auto* label = find<QLabel>(page, "agent.models.placeholder");
        // A missing label and a blank one both give an empty string, so compare with the expected
        // text rather than testing for emptiness.
        return label ? label->text() : QString();
    }
    bool refreshed(SettingsAgentDetailView& page) {
        // Gives back the result of the wait, which callers have to assert: on false the refresh is
        // still running and later checks would mean nothing.
        return waitFor([&] { return !page.models()->isRefreshing(); });
    }
};

TEST_F(AgentDetailTest, SectionsByKind) {
    // The path flag covers the binary and the models section, which come and go together; the
    // providers flag marks the kind that has neither.
    struct Case {
        AgentType type;
        const char* title;
        bool path;
        bool providers;
    };
    const Case cases[] = {
        {AgentType::codex, "Codex", true, false},   {AgentType::claude, "Claude Code", true, false},
        {AgentType::cursor, "Cursor", true, false}, {AgentType::pi, "Pi", true, false},
        {AgentType::zorvan, "Zorvan", false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.title);
        Agent* agent = addAgent(test.type, QStringLiteral("/opt/") + AgentTypes::rawValue(test.type));
        // With a model stored the page does not start a refresh on opening, so this test stays
        // about the sections.
        addModel(agent, QStringLiteral("m"));
        SettingsAgentDetailView page(persistence, agent->id());
        EXPECT_EQ(page.title(), QString::fromLatin1(test.title));
        EXPECT_TRUE(find(page, "agent.status"));
        EXPECT_EQ(find(page, "agent.binary") != nullptr, test.path);
        EXPECT_EQ(find(page, "agent.models") != nullptr, test.path);
        EXPECT_EQ(find(page, "agent.providers") != nullptr, test.providers);
        // Titles and raw values differ: the button shows the title, as in "Remove Claude Code",
        // while the placeholder path below is built from the raw value.
        EXPECT_EQ(find<QPushButton>(page, "agent.remove")->text(), QStringLiteral("Remove ") + test.title);
        if (test.path) {
            EXPECT_EQ(find<QLineEdit>(page, "agent.path")->placeholderText(),
                      QStringLiteral("/usr/local/bin/") + AgentTypes::rawValue(test.type));
        }
    }

    // A kind this build does not know: its text as title, path and models,
    // and a refresh that ends with nothing to say.
    SettingsAgentDetailView foo(persistence, unknownAgent("foo"));
    EXPECT_EQ(foo.title(), QStringLiteral("foo"));
    EXPECT_EQ(find<QLineEdit>(foo, "agent.path")->placeholderText(), QStringLiteral("/usr/local/bin/foo"));
    // The row was stored with a NULL path and no models, and opening its page still starts no
    // refresh; the click below is what does.
    EXPECT_FALSE(foo.models()->isRefreshing());
    find<QToolButton>(foo, "agent.models.refresh")->click();
    ASSERT_TRUE(refreshed(foo));
    EXPECT_FALSE(find<ErrorCaption>(foo, "agent.models.error")->error());
    EXPECT_EQ(placeholder(foo), QStringLiteral("No models discovered yet."));
}

TEST_F(AgentDetailTest, WhenOpeningAPageRefreshesItsModels) {
    // Claude Code needs no path; its list comes from the built-in catalogue.
    Agent* claude = addAgent(AgentType::claude, QString());
    {
        SettingsAgentDetailView page(persistence, claude->id());
        // Checked before any event runs: the refresh has already begun by the time the constructor
        // returns.
        EXPECT_TRUE(page.models()->isRefreshing());
        EXPECT_EQ(placeholder(page), QStringLiteral("Loading…"));
        EXPECT_FALSE(find<QToolButton>(page, "agent.models.refresh")->isEnabled());
        ASSERT_TRUE(refreshed(page));
        // Lets updates still queued when the refresh flag dropped reach the rows before they are
        // read.
        QCoreApplication::processEvents();
        EXPECT_FALSE(slugs(page).isEmpty());
    }
    {
        // A path of three spaces counts as no path. Unlike Claude Code above, Codex then has
        // nothing to refresh from, so the page opens idle.
        Agent* codex = addAgent(AgentType::codex, QStringLiteral("   "));
        SettingsAgentDetailView page(persistence, codex->id());
        EXPECT_FALSE(page.models()->isRefreshing());
        EXPECT_EQ(placeholder(page), QStringLiteral("No models discovered yet."));

        // Typing stores nothing until the edit ends; then the committed path
        // refreshes the empty list, from the CLI's cache.
        auto* field = find<QLineEdit>(page, "agent.path");
        // Real key presses are used instead of setText(), so that Return ends the edit through
        // QLineEdit itself.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("  /opt/x/codex "));
        EXPECT_EQ(fresh()->object<Agent>(codex->id())->path(), QStringLiteral("   "));
        EXPECT_FALSE(page.models()->isRefreshing());
        QTest::keyClick(field, Qt::Key_Return);
        // The stored path is trimmed to "/opt/x/codex", while the field keeps the spaces as they
        // were typed.
        EXPECT_EQ(fresh()->object<Agent>(codex->id())->path(), QStringLiteral("/opt/x/codex"));
        EXPECT_EQ(field->text(), QStringLiteral("  /opt/x/codex "));
        EXPECT_TRUE(page.models()->isRefreshing());
        ASSERT_TRUE(refreshed(page));
        QCoreApplication::processEvents();
        EXPECT_EQ(slugs(page), (QStringList{"gpt-5-codex", "gpt-5"}));
    }
    {
        // An agent with models never refreshes by itself, whatever its path does.
        Agent* pi = addAgent(AgentType::pi, QStringLiteral("/opt/pi"));
        // This one model is what blocks the automatic refresh; without it the committed path below
        // would start one, as it did for Codex.
        addModel(pi, QStringLiteral("old"));
        SettingsAgentDetailView page(persistence, pi->id());
        EXPECT_FALSE(page.models()->isRefreshing());
        find<QLineEdit>(page, "agent.path")->setText(piStub());
        // setText() does not emit editingFinished, so the signal is raised by hand to commit the
        // path.
        Q_EMIT find<QLineEdit>(page, "agent.path")->editingFinished();
        EXPECT_FALSE(page.models()->isRefreshing());
        // Refresh asks the stand-in pi for its list.
        find<QToolButton>(page, "agent.models.refresh")->click();
        ASSERT_TRUE(refreshed(page));
        QCoreApplication::processEvents();
        EXPECT_EQ(slugs(page), (QStringList{"old", "fakeprov/fake-model"}));
    }
}

TEST_F(AgentDetailTest, APathAnotherAgentHasIsRefusedUnderTheField) {
    addAgent(AgentType::claude, QStringLiteral("/opt/claude"));
    Agent* codex = addAgent(AgentType::codex, QString());
    addModel(codex, QStringLiteral("m"));
    {
        SettingsAgentDetailView page(persistence, codex->id());
        page.show();
        auto* field = find<QLineEdit>(page, "agent.path");
        // The path belongs to the Claude agent added above. Both agents are needed, as the clash
        // is between two rows and not with the page's own.
        field->setText(QStringLiteral("/opt/claude"));
        Q_EMIT field->editingFinished();
        auto* error = find<ErrorCaption>(page, "agent.path.error");
        EXPECT_EQ(error->error(), QStringLiteral("Another agent already uses this path."));
        EXPECT_EQ(fresh()->count<Agent>(), 2);
        // The refused text did not reach the store, which still has the empty path from the start.
        EXPECT_EQ(fresh()->object<Agent>(codex->id())->path(), QString());
        // Whitespace alone stores the empty text; the caption goes.
        field->setText(QStringLiteral("  "));
        Q_EMIT field->editingFinished();
        EXPECT_FALSE(error->error());
        // The page closing ends the edit.
        field->setText(QStringLiteral("/opt/codex"));
        // Setting the text alone commits nothing; the hide() below does, and the check after the
        // block finds the new path stored.
        EXPECT_EQ(fresh()->object<Agent>(codex->id())->path(), QString());
        page.hide();
    }
    EXPECT_EQ(fresh()->object<Agent>(codex->id())->path(), QStringLiteral("/opt/codex"));
}

TEST_F(AgentDetailTest, APathThatNamesNoExecutableSaysSoUnderTheField) {
    // The parent directory is not expected to exist either. The path is kept in a variable because
    // the caption repeats it in full.
    const QString missing = QDir::temp().filePath(QStringLiteral("zorvan-no-such-dir/claude"));
    Agent* claude = addAgent(AgentType::claude, missing);
    SettingsAgentDetailView page(persistence, claude->id());
    page.show();
    auto* error = find<ErrorCaption>(page, "agent.path.error");
    // The check on the path reports some time after the page is shown, so the caption is polled
    // for up to 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->error().has_value(); }, 20000));
    EXPECT_EQ(error->error(), missing + QStringLiteral(" does not exist."));
    // A real executable: the caption goes.
    auto* field = find<QLineEdit>(page, "agent.path");
    field->setText(QStringLiteral("/bin/sh"));
    Q_EMIT field->editingFinished();
    // The old message may outlast the edit until the new path has been looked at, so its going is
    // awaited as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error->error().has_value(); }, 20000));
}

TEST_F(AgentDetailTest, SwitchesAreStoredAtOnceAndAFailedSavePutsThemBack) {
    Agent* codex = addAgent(AgentType::codex, QStringLiteral("/opt/codex"));
    addModel(codex, QStringLiteral("a"), 0);
    addModel(codex, QStringLiteral("b"), 1);
    {
        SettingsAgentDetailView page(persistence, codex->id());
        find<QCheckBox>(page, "agent.enabled")->setChecked(false);
        auto rows = page.findChildren<AgentModelRow*>(QStringLiteral("agent.model"));
        ASSERT_EQ(rows.size(), 2);
        // Just the second model is switched off, so a change stored on the wrong row would show up
        // after reopening.
        rows[1]->toggle()->setChecked(false);
    }
    // The page is destroyed by the end of the block above, before the persistence it was built on
    // is closed.
    persistence.reset();
    persistence = Persistence::setup(storePath());
    // The codex pointer came from the store that was just closed, so the agent is fetched again
    // from the reopened one.
    Agent* reopened = context().fetch<Agent>()[0];
    EXPECT_FALSE(reopened->enabled());
    EXPECT_TRUE(reopened->sortedModels()[0]->enabled());
    EXPECT_FALSE(reopened->sortedModels()[1]->enabled());

    // Aborts updates of agents alone; reading still works, so the page can open normally on the
    // disabled agent.
    storeSql("CREATE TRIGGER refuse BEFORE UPDATE ON agents BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    SettingsAgentDetailView page(persistence, reopened->id());
    auto* enabled = find<QCheckBox>(page, "agent.enabled");
    enabled->setChecked(true);
    // The box was ticked by the line above, so seeing it clear again means that the failed save
    // restored the stored value, false.
    ASSERT_TRUE(waitFor([&] { return !enabled->isChecked(); }));
}

TEST_F(AgentDetailTest, AFailedRefreshShowsItsErrorInRed) {
    Agent* claude = addAgent(AgentType::claude, QString());
    // The trigger must exist before the page does, because opening an agent without models starts
    // the refresh at once. The list is obtained as usual and the failure comes when it is stored.
    storeSql(
        "CREATE TRIGGER refuse BEFORE INSERT ON agent_models BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    SettingsAgentDetailView page(persistence, claude->id());
    ASSERT_TRUE(refreshed(page));
    auto* error = find<ErrorCaption>(page, "agent.models.error");
    ASSERT_TRUE(error->error());
    EXPECT_TRUE(error->error()->contains(QStringLiteral("disk is full")));
    EXPECT_TRUE(log.contains(QStringLiteral("refresh failed: ")));
    // After a failure the placeholder has left "Loading…" and the button works again, so the user
    // can retry.
    EXPECT_EQ(placeholder(page), QStringLiteral("No models discovered yet."));
    EXPECT_TRUE(find<QToolButton>(page, "agent.models.refresh")->isEnabled());
}

TEST_F(AgentDetailTest, OnlyCustomModelsCanBeRemoved) {
    Agent* codex = addAgent(AgentType::codex, QStringLiteral("/opt/codex"));
    addModel(codex, QStringLiteral("listed"), 0);
    // The last argument marks the model as custom, which is what gives its row a menu.
    addModel(codex, QStringLiteral("org/mine"), 1, true);
    SettingsAgentDetailView page(persistence, codex->id());
    auto rows = page.findChildren<AgentModelRow*>(QStringLiteral("agent.model"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0]->menuActions().isEmpty());
    ASSERT_EQ(rows[1]->menuActions().size(), 1);
    EXPECT_EQ(rows[1]->menuActions()[0]->text(), QStringLiteral("Remove"));
    // Delete on a listed model must do nothing. If it removed the row, the list awaited below
    // would be empty instead of holding "listed".
    QTest::keyClick(rows[0], Qt::Key_Delete);
    rows[1]->menuActions()[0]->trigger();
    ASSERT_TRUE(waitFor([&] { return slugs(page) == QStringList{"listed"}; }));
    EXPECT_EQ(fresh()->count<AgentModel>(), 1);
}

TEST_F(AgentDetailTest, RemovalAfterConfirmationLeavesThePage) {
    Agent* codex = addAgent(AgentType::codex, QStringLiteral("/opt/codex"));
    addModel(codex, QStringLiteral("m"));
    // The whole pane is used rather than a lone page, because a removal has to take the page off
    // the stack, from depth 2 back to 1.
    SettingsAgentsView pane(persistence);
    pane.openAgent(codex->id());
    auto* page = qobject_cast<SettingsAgentDetailView*>(pane.stack()->currentPage());
    ASSERT_TRUE(page);
    // Looked up anew on each call, since an answered box goes away and the next click on Remove
    // brings up another.
    auto confirmation = [&] {
        return pane.findChild<QMessageBox*>(QStringLiteral("agent.removeConfirmation"));
    };

    find<QPushButton>(*page, "agent.remove")->click();
    ASSERT_TRUE(confirmation());
    EXPECT_EQ(confirmation()->text(), QStringLiteral("Remove this agent?"));
    confirmation()->findChild<QPushButton*>(QStringLiteral("agent.removeConfirmation.cancel"))->click();
    // The box may outlive the click by some turns of the event loop, so its going is awaited
    // before the stack is checked.
    ASSERT_TRUE(waitFor([&] { return !confirmation(); }));
    EXPECT_EQ(pane.stack()->depth(), 2);
    EXPECT_EQ(fresh()->count<Agent>(), 1);

    // A failing save keeps the page and says why.
    storeSql("CREATE TRIGGER refuse BEFORE DELETE ON agents BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    find<QPushButton>(*page, "agent.remove")->click();
    confirmation()->findChild<QPushButton*>(QStringLiteral("agent.removeConfirmation.remove"))->click();
    ASSERT_TRUE(waitFor([&] { return !confirmation(); }));
    EXPECT_EQ(pane.stack()->depth(), 2);
    auto* error = find<ErrorCaption>(*page, "agent.remove.error");
    // Read without a further wait: by the time the box is gone, the failed save has already put
    // its message on the page.
    ASSERT_TRUE(error->error());
    EXPECT_TRUE(error->error()->contains(QStringLiteral("disk is full")));
    EXPECT_EQ(fresh()->count<Agent>(), 1);

    storeSql("DROP TRIGGER refuse");
    // The same page is used again, which shows that a failed removal leaves it in working order.
    find<QPushButton>(*page, "agent.remove")->click();
    confirmation()->findChild<QPushButton*>(QStringLiteral("agent.removeConfirmation.remove"))->click();
    ASSERT_TRUE(waitFor([&] { return pane.stack()->depth() == 1; }));
    EXPECT_EQ(fresh()->count<Agent>(), 0);
    // The agent's model "m" was not removed by hand; it goes together with its agent.
    EXPECT_EQ(fresh()->count<AgentModel>(), 0);
}
