/*
 * Tests the general settings pane: the reset behind its confirmation, the contrast of its red
 * text, and the log entry of a reset that fails. The fixture stores one project, one agent and one
 * appearance setting, so that a reset can be seen to clear the first two and leave the third.
 * answer() goes from the button through the dialog to a choice, and the tests then wait for the
 * effect, as the deletion may end later. The contrast test changes the palette of the whole
 * application and has to put it back.
 */
#include "SettingsViewFixture.h"

#include "model/Agent.h"
#include "model/Project.h"
#include "settings/views/SettingsGeneralView.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/Legible.h"
#include "support/AppSettings.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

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
        // The click returns while the dialog is open, which lets the test press the dialog's
        // button itself. The dialog is looked up only after the click that opens it.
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
    // Nothing signals that no reset happened, so the event loop runs for 50 ms to let a wrongly
    // started deletion show in the counts.
    QTest::qWait(50);
    EXPECT_EQ(projects(), 1);
    EXPECT_EQ(agents(), 1);

    answer(pane, "general.resetConfirm");
    ASSERT_TRUE(waitFor([&] { return projects() == 0 && agents() == 0; }));
    // The setting is kept in AppSettings and not with the projects and agents, and a reset has to
    // leave it as it was.
    EXPECT_EQ(AppSettings().value(QStringLiteral("settingsAppearanceSidebarActiveStyle")).toString(),
              QStringLiteral("spinner"));
}

// The red of "Reset Zorvan…" and of a failure's caption reads as text
// (4.5:1) on a light and on a dark window alike; pure red is 4:1 on white
// and 3.2:1 on a dark grey.
TEST_F(GeneralPaneTest, RedTextIsLegibleInBothAppearances) {
    // Holds a copy of the palette and restores it on leaving the test, also when an ASSERT returns
    // early. Without this, later tests would run in the dark appearance.
    const auto restore =
        qScopeGuard([before = QApplication::palette()] { QApplication::setPalette(before); });
    struct Appearance {
        const char* name;
        QColor window, base, text;
    };
    for (const Appearance& appearance :
         {Appearance{"light", QColor(0xef, 0xef, 0xef), Qt::white, Qt::black},
          Appearance{"dark", QColor(0x32, 0x32, 0x32), QColor(0x1e, 0x1e, 0x1e), Qt::white}}) {
        SCOPED_TRACE(appearance.name);
        QPalette palette(appearance.text, appearance.window);
        palette.setColor(QPalette::Base, appearance.base);
        palette.setColor(QPalette::Text, appearance.text);
        // Set before the pane and the caption are built, so that they choose their reds for this
        // appearance. The block below destroys both before the next palette comes.
        QApplication::setPalette(palette);
        {
            SettingsGeneralView pane(persistence);
            pane.show();
            auto* reset = find<QPushButton>(pane, "general.reset");
            ASSERT_TRUE(reset);
            // A widget that has not been polished may lack the palette its style gives it, so
            // polishing is forced before the colour is read.
            reset->ensurePolished();
            const QColor red = reset->palette().color(QPalette::ButtonText);
            // Black would pass the contrast check on the light window; a red part more than twice
            // the green one shows that the text is still red.
            EXPECT_GT(red.red(), 2 * red.green()) << red.name().toStdString();
            EXPECT_GE(Legible::contrast(red, appearance.window), Legible::textRatio)
                << red.name().toStdString();

            // Each text role is measured against its own background: WindowText on the window
            // colour, Text on the base colour.
            ErrorCaption caption;
            EXPECT_GE(Legible::contrast(caption.palette().color(QPalette::WindowText), appearance.window),
                      Legible::textRatio);
            EXPECT_GE(Legible::contrast(caption.palette().color(QPalette::Text), appearance.base),
                      Legible::textRatio);
        }
    }
}

TEST_F(GeneralPaneTest, AFailedResetIsLogged) {
    // The trigger fires before the row is removed, so the refused deletion leaves the project in
    // place and the count at the end stays 1.
    storeSql("CREATE TRIGGER refuse BEFORE DELETE ON projects BEGIN SELECT RAISE(FAIL, 'disk full'); END;");
    // Capturing starts before the reset, whose message would otherwise be missed.
    TestSupport::LogCapture log;
    SettingsGeneralView pane(persistence);
    pane.show();
    answer(pane, "general.resetConfirm");
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("reset failed: ")); }));
    EXPECT_EQ(projects(), 1);
}

} // namespace
