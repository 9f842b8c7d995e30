#include "../UsageAccountsFixture.h"
#include "LocalHttpServer.h"

#include "shell/views/ElidedLabel.h"
#include "sidebar/views/AgentUsageBar.h"
#include "sidebar/views/SidebarAgentUsageView.h"

#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "usage/AgentUsageRefresher.h"

#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

namespace {

class SidebarUsageCardTest : public UsageAccountsFixture {
protected:
    std::unique_ptr<SidebarAgentUsageView> card(const QStringList& ids) {
        auto view = std::make_unique<SidebarAgentUsageView>(persistence, ids);
        view->resize(280, 300);
        return view;
    }
    // The pauses the card's refresh loops wait in, of the given length: timers of the card's own.
    static QList<QTimer*> pauses(const SidebarAgentUsageView& view, std::chrono::milliseconds length) {
        QList<QTimer*> running;
        for (QTimer* timer : view.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            if (timer->isActive() && timer->intervalAsDuration() == length)
                running.append(timer);
        return running;
    }
    static QStringList rowNames(const SidebarAgentUsageView& view) {
        QStringList names;
        for (const SidebarAgentUsageRowModel& row : view.rows())
            names << row.name;
        return names;
    }
};

} // namespace

TEST_F(SidebarUsageCardTest, ShowsOneRowPerEnabledKnownAccountInAccountOrder) {
    auto* codex = addAccount({AgentType::codex, QStringLiteral("a"), std::nullopt, true, 1});
    auto* claude = addAccount({AgentType::claude, QStringLiteral("b"), std::nullopt, true, 0});
    auto* off = addAccount({AgentType::cursor, QStringLiteral("c"), std::nullopt, false, 2});

    auto none = card({});
    EXPECT_TRUE(none->rows().isEmpty());
    EXPECT_TRUE(none->findChild<QWidget*>(QStringLiteral("sidebar.usageCard"))->isHidden());

    auto view =
        card({codex->identifier(), off->identifier(), QStringLiteral("pi/unknown"), claude->identifier()});
    EXPECT_EQ(rowNames(*view), (QStringList{QStringLiteral("Claude Code"), QStringLiteral("Codex")}));
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("sidebar.usageCard"))->isHidden());
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("sidebar.usage.claude/b")));
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("sidebar.usage.cursor/c")));

    // What another context stores reaches the card.
    codex->setEnabled(false);
    writer->save();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowNames(*view) == QStringList{QStringLiteral("Claude Code")}; },
                                20000));
    view->setAccountIDs({});
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("sidebar.usageCard"))->isHidden());
}

// Two workspaces of one user stay apart in a narrow card: the account part
// of the name is cut, the workspace kept.
TEST_F(SidebarUsageCardTest, ANarrowNameKeepsTheWorkspace) {
    const QString user = QStringLiteral("someone.with.a.long.address@example.org");
    for (const char* key : {"u__w1", "u__w2"}) {
        auto* account = addAccount({AgentType::claude, QString::fromLatin1(key), std::nullopt, true, 0,
                                    fetched({lane("weekly", 40)}, user)});
        account->setWorkspaceLabel(key == std::string("u__w1") ? QStringLiteral("Research")
                                                               : QStringLiteral("Platform"));
        writer->save();
    }
    // Shown, the card refreshes: any request goes to loopback (none is made
    // without a session, which these accounts lack).
    LocalHttpServer server;
    AppSettings().setValue(QLatin1String(Endpoints::claudeWeb), server.url().toString());
    const auto restore = qScopeGuard([] { AppSettings().remove(QLatin1String(Endpoints::claudeWeb)); });
    auto view = card({QStringLiteral("claude/u__w1"), QStringLiteral("claude/u__w2")});
    view->resize(200, 300);
    view->show();
    for (const auto& [id, workspace] :
         {std::pair{"claude/u__w1", "Research"}, {"claude/u__w2", "Platform"}}) {
        auto* row = view->findChild<QWidget*>(QStringLiteral("sidebar.usage.") + QLatin1String(id));
        ASSERT_TRUE(row);
        const QList<ElidedLabel*> labels = row->findChildren<ElidedLabel*>();
        ASSERT_FALSE(labels.isEmpty());
        ElidedLabel* name = labels.front();
        ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() != name->fullText(); }, 20000));
        EXPECT_TRUE(name->text().endsWith(QStringLiteral(" · ") + QLatin1String(workspace)))
            << name->text().toStdString();
        EXPECT_TRUE(name->text().contains(QStringLiteral("…")));
    }
}

TEST_F(SidebarUsageCardTest, ARowShowsFiguresAndABarOrAStatus) {
    addAccount({AgentType::codex, QStringLiteral("a"), std::nullopt, true, 0,
                fetched({lane("session", 12, true), lane("weekly", 40)})});
    addAccount({AgentType::claude, QStringLiteral("b"), std::nullopt, true, 1, std::nullopt,
                AgentUsageError::rateLimited(std::nullopt)});
    // Not shown, so no refresh reaches for a keychain.
    auto view = card({QStringLiteral("codex/a"), QStringLiteral("claude/b")});

    auto* meters = view->findChild<QWidget*>(QStringLiteral("sidebar.usage.codex/a"));
    ASSERT_TRUE(meters);
    auto* session = meters->findChild<QLabel*>(QStringLiteral("sessionFigure"));
    auto* headline = meters->findChild<QLabel*>(QStringLiteral("headlineFigure"));
    EXPECT_EQ(session->text() + headline->text(), QStringLiteral("12% / 40%"));
    EXPECT_FALSE(meters->findChild<AgentUsageBar*>()->isHidden());
    EXPECT_EQ(meters->findChild<AgentUsageBar*>()->height(), 8);
    EXPECT_TRUE(meters->findChild<ElidedLabel*>(QStringLiteral("status"))->isHidden());
    EXPECT_TRUE(meters->toolTip().startsWith(QStringLiteral("Codex\nSESSION: 12%")));

    auto* status = view->findChild<QWidget*>(QStringLiteral("sidebar.usage.claude/b"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->findChild<AgentUsageBar*>()->isHidden());
    EXPECT_TRUE(status->findChild<QLabel*>(QStringLiteral("headlineFigure"))->isHidden());
    EXPECT_EQ(status->findChild<ElidedLabel*>(QStringLiteral("status"))->fullText(),
              QStringLiteral("Rate limited"));
    EXPECT_EQ(status->toolTip(), QStringLiteral("Rate limited. Try again shortly."));
}

// The shared refresher against a stand-in of the Codex usage endpoint that
// counts what it is asked; the refresher's clock runs a day behind, so each
// stored next attempt is already due and every pass fetches again.
class SidebarUsageLoopTest : public SidebarUsageCardTest {
protected:
    void SetUp() override {
        SidebarUsageCardTest::SetUp();
        QStandardPaths::setTestModeEnabled(true);
        ASSERT_TRUE(codexHome.isValid());
        QFile auth(codexHome.filePath(QStringLiteral("auth.json")));
        ASSERT_TRUE(auth.open(QIODevice::WriteOnly));
        auth.write(R"({"tokens": {"access_token": "opaque"}})");
        auth.close();
        previousCodexHome = qgetenv("CODEX_HOME");
        qputenv("CODEX_HOME", codexHome.path().toLocal8Bit());
        server.setHandler([this](const LocalHttpServer::Request&) {
            ++fetches;
            return LocalHttpServer::Response::json(200, "{}");
        });
        AppSettings().setValue(QLatin1String(Endpoints::chatgptWeb), server.url().toString());
        AgentUsageRefresher::setClockForTesting([] { return QDateTime::currentDateTimeUtc().addDays(-1); });
    }
    void TearDown() override {
        AgentUsageRefresher::setClockForTesting(nullptr);
        SidebarAgentUsageView::setRefreshInterval(std::chrono::minutes(1));
        AppSettings().remove(QLatin1String(Endpoints::chatgptWeb));
        qputenv("CODEX_HOME", previousCodexHome);
    }

    QTemporaryDir codexHome;
    QByteArray previousCodexHome;
    LocalHttpServer server;
    int fetches = 0;
};

TEST_F(SidebarUsageLoopTest, RefreshesAsShownThenEveryIntervalUntilTheCardGoes) {
    using namespace std::chrono_literals;
    SidebarAgentUsageView::setRefreshInterval(400ms);
    auto* account = addAccount({AgentType::codex, QStringLiteral("me"), std::nullopt, true, 0, std::nullopt,
                                std::nullopt, AgentUsageSource::cli});
    auto view = card({account->identifier()});
    // Not shown yet: no loop, and nothing else refreshes.
    EXPECT_FALSE(view->isLooping());
    EXPECT_EQ(fetches, 0);

    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches == 1; }, 20000));
    EXPECT_TRUE(view->isLooping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches == 2; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches == 3; }, 20000));
    // At most one more pass, then the loop waits an hour.
    SidebarAgentUsageView::setRefreshInterval(1h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pauses(*view, 1h).size() == 1; }, 20000));
    const int settled = fetches;
    EXPECT_LE(settled, 4);

    // Other accounts: a new loop refreshes at once (the old one waits out
    // its hour, stopped). Its pass ends before the next change.
    view->setAccountIDs({account->identifier(), QStringLiteral("codex/other")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches == settled + 1; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pauses(*view, 1h).size() == 2; }, 20000));
    SidebarAgentUsageView::setRefreshInterval(300ms);
    view->setAccountIDs({account->identifier()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches == settled + 2; }, 20000));

    // The card goes during its pause: the pause goes with it, and the loop
    // ends on the next turn of the event loop without another refresh.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pauses(*view, 300ms).size() == 1; }, 20000));
    const QPointer<QTimer> pause = pauses(*view, 300ms).front();
    view.reset();
    EXPECT_TRUE(pause.isNull());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_FALSE(AgentUsageRefresher::shared().isInFlight(account->identifier()));
    EXPECT_EQ(fetches, settled + 2);
}
