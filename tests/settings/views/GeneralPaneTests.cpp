#include "SettingsViewFixture.h"

#include "model/Agent.h"
#include "model/Project.h"
#include "settings/views/SettingsGeneralView.h"
#include "support/AppSettings.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

class GeneralPaneTest : public SettingsViewFixture {
protected:
    void SetUp() override {
        SettingsViewFixture::SetUp();
        context().insert(std::make_unique<Project>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("p"))),
                                                   std::nullopt, true, 0, at(0)));
        addAgent(AgentType::claude, QStringLiteral("/usr/bin/claude"));
        AppSettings().setValue(QStringLiteral("settingsAppearanceSidebarActiveStyle"),
                               QStringLiteral("spinner"));
    }
    // Opens the confirmation and presses one of its buttons.
    static void answer(SettingsGeneralView& pane, const char* button) {
        find<QPushButton>(pane, "general.reset")->click();
        auto* dialog = find<QMessageBox>(pane, "general.resetConfirmation");
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }, 2000));
        EXPECT_EQ(dialog->text(), QStringLiteral("Reset Zorvan?"));
        find<QPushButton>(*dialog, button)->click();
        EXPECT_FALSE(dialog->isVisible());
    }
    qint64 projects() { return context().count<Project>(); }
    qint64 agents() { return context().count<Agent>(); }
};

TEST_F(GeneralPaneTest, CancelKeepsEverythingResetForgetsProjectsAndAgents) {
    SettingsGeneralView pane(persistence);
    pane.show();
    auto* danger = find(pane, "general.dangerZone");
    ASSERT_TRUE(danger);
    EXPECT_TRUE(
        find<QLabel>(*danger, "settingsSection.footer")
            ->text()
            .startsWith(QStringLiteral("Removes everything Zorvan stores: projects, conversations,")));
    EXPECT_EQ(find<QPushButton>(pane, "general.reset")->text(), QStringLiteral("Reset Zorvan…"));

    answer(pane, "general.resetCancel");
    QTest::qWait(50);
    EXPECT_EQ(projects(), 1);
    EXPECT_EQ(agents(), 1);

    answer(pane, "general.resetConfirm");
    ASSERT_TRUE(waitFor([&] { return projects() == 0 && agents() == 0; }));
    EXPECT_EQ(AppSettings().value(QStringLiteral("settingsAppearanceSidebarActiveStyle")).toString(),
              QStringLiteral("spinner"));
}

TEST_F(GeneralPaneTest, AFailedResetIsLogged) {
    storeSql("CREATE TRIGGER refuse BEFORE DELETE ON projects BEGIN SELECT RAISE(FAIL, 'disk full'); END;");
    TestSupport::LogCapture log;
    SettingsGeneralView pane(persistence);
    pane.show();
    answer(pane, "general.resetConfirm");
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("reset failed: ")); }));
    EXPECT_EQ(projects(), 1);
}

} // namespace
