// The way from a conversation to the settings that add an agent: with no
// agent stored, the agent picker's empty state offers "Open Settings", which
// closes the sheet and shows the one settings window on the Agents pane, also
// when that window was open on another pane.

#include "../../shell/SettingsFixture.h"

#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "app/views/SettingsWindow.h"
#include "conversation/views/AgentPicker.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "conversation/views/ModelPicker.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "settings/SettingsStore.h"
#include "settings/views/SettingsView.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"
#include "shell/views/Pages.h"

#include <QDBusConnection>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

class SettingsWayInTest : public SettingsFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(dir.filePath(QStringLiteral("data/default.store")));
        ModelContext& context = persistence->mainContext();
        Project* demo = context.insert(
            std::make_unique<Project>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("demo"))), std::nullopt,
                                      true, 0, QDateTime::currentDateTimeUtc()));
        context.save();
        project = demo->id();
    }
    void TearDown() override {
        // The pages are installed process-wide: later tests expect none.
        Pages::setDetailPage(DetailViewType::Kind::conversation, {});
        Pages::setDetailPage(DetailViewType::Kind::newConversation, {});
    }
    // Opens the picker's sheet and presses its settings button.
    static void openSettingsFrom(PickerButton* button, const char* name) {
        button->click();
        InputBarPickerSheet* sheet = button->sheet();
        ASSERT_NE(sheet, nullptr);
        auto* open = sheet->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(open, nullptr);
        QTest::mouseClick(open, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !button->sheet(); }, 2000));
    }

    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    PersistentIdentifier project;
    LowPowerMonitor power{QDBusConnection(QStringLiteral("none"))};
};

TEST_F(SettingsWayInTest, TheAgentPickerLeadsToTheAgentsPane) {
    Zorvan app([this] { return persistence; });
    Features::install(app);
    AppWindows windows(app, power);
    MainWindow* main = windows.openMainWindow();
    RootView* root = main->rootView();
    ASSERT_NE(root, nullptr);
    root->windowState().startNewConversation(project);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->findChild<AgentPicker*>() != nullptr; }, 5000));
    auto* agents = root->findChild<AgentPicker*>(QStringLiteral("conversation.agentPicker"));

    openSettingsFrom(agents, "picker.empty.openSettings");
    SettingsWindow* settings = windows.settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    auto* view = settings->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->currentPane()->objectName(), QStringLiteral("settings.agents"));

    // Open on another pane: the way in still shows the Agents pane, in the same window.
    settings->findChild<QListWidget*>(QStringLiteral("settings.panes"))->setCurrentRow(0);
    EXPECT_EQ(app.settingsStore().selectedTab(), SettingsRowType::general);
    openSettingsFrom(agents, "picker.empty.openSettings");
    EXPECT_EQ(windows.settingsWindow(), settings);
    EXPECT_EQ(view->currentPane()->objectName(), QStringLiteral("settings.agents"));

    // Closed and reopened from the menu, the window shows the pane chosen last.
    settings->close();
    QCoreApplication::processEvents();
    app.settingsStore().setSelectedTab(SettingsRowType::integrations);
    SettingsWindow* again = windows.openSettings();
    EXPECT_EQ(again->findChild<SettingsView*>()->currentPane()->objectName(),
              QStringLiteral("settings.integrations"));
}

} // namespace
