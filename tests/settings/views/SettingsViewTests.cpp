/*
 * Drives the settings window and its rows as a user would and reads the result back from widgets
 * found by their object names. The first test shares one store between the view and itself: a
 * choice in the list has to reach the store, and a change made in the store has to reach the list
 * and the title. The row test needs no fixture and shows rows at one narrow width, to compare the
 * three ways a long subtitle is fitted.
 */
#include "SettingsViewFixture.h"

#include "settings/SettingsStore.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsRowBadge.h"
#include "settings/views/SettingsView.h"
#include "shell/ConfigStore.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QToolButton>

using SettingsViewTest = SettingsViewFixture;

TEST_F(SettingsViewTest, PanesInOrderTheChoiceKeptAndNeverLost) {
    SettingsStore store;
    ConfigStore config;
    // Listens from before the view exists, so a signal sent while the view is being built would
    // show up in the total checked below.
    QSignalSpy chosen(&store, &SettingsStore::selectedTabChanged);
    {
        // Lives only in this block: the second view has to take its pane from the store, which
        // outlasts this one.
        SettingsView view(store, config, persistence);
        auto* list = find<QListWidget>(view, "settings.panes");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->width(), 200);
        QStringList titles;
        for (int i = 0; i < list->count(); ++i)
            titles << list->item(i)->text();
        EXPECT_EQ(titles,
                  (QStringList{"General", "Appearance", "Agents", "Integrations", "Widgets", "Keybindings"}));
        EXPECT_EQ(find<QLabel>(view, "settings.pane.title")->text(), QStringLiteral("General"));
        EXPECT_EQ(view.currentPane()->objectName(), QStringLiteral("settings.general"));

        list->setCurrentRow(2);
        EXPECT_EQ(store.selectedTab(), SettingsRowType::agents);
        EXPECT_EQ(find<QLabel>(view, "settings.pane.title")->text(), QStringLiteral("Agents"));
        EXPECT_EQ(view.currentPane()->objectName(), QStringLiteral("settings.agents"));
        // Choosing the chosen pane again publishes nothing.
        list->item(2)->setSelected(true);
        list->setCurrentRow(2);
        // The one signal is the move from General to Agents; the two repeats add none.
        EXPECT_EQ(chosen.size(), 1);
        // The list is never left without a selection.
        list->clearSelection();
        // Fatal on a mismatch, since the next line indexes the first item.
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->selectedItems()[0]->text(), QStringLiteral("Agents"));
    }
    // Reopened, the window shows the pane chosen last; a pane chosen
    // elsewhere shows at once.
    SettingsView reopened(store, config, persistence);
    EXPECT_EQ(reopened.currentPane()->objectName(), QStringLiteral("settings.agents"));
    store.setSelectedTab(SettingsRowType::widgets);
    EXPECT_EQ(find<QListWidget>(reopened, "settings.panes")->currentItem()->text(),
              QStringLiteral("Widgets"));
    EXPECT_EQ(find<QLabel>(reopened, "settings.pane.title")->text(), QStringLiteral("Widgets"));
}

TEST_F(SettingsViewTest, TheToggleHidesTheListAndTwiceRestoresIt) {
    SettingsStore store;
    ConfigStore config;
    SettingsView view(store, config, persistence);
    // isVisible() is true only when the parents are shown too, so without this the list would read
    // as hidden whatever the toggle did.
    view.show();
    auto* toggle = find<QToolButton>(view, "settings.toggleSidebar");
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Toggle Sidebar visibility"));
    EXPECT_TRUE(view.sidebarVisible());
    toggle->click();
    EXPECT_FALSE(find<QListWidget>(view, "settings.panes")->isVisible());
    toggle->click();
    EXPECT_TRUE(find<QListWidget>(view, "settings.panes")->isVisible());
}

TEST(SettingsRowTest, SubtitlesAreCutAsTheirStyleSaysAndTheTrailingSlotIsOptional) {
    // Far too long for the 160 pixels given to the rows below, so the cutting styles have to cut.
    const QString path =
        QStringLiteral("/very/long/path/to/some/deeply/nested/folder/with/the/executable/codex");
    SettingsRow middle(SettingsRowIcon::asset(QStringLiteral("AgentCodex")), QStringLiteral("Codex"), path,
                       SettingsRow::Size::regular, SettingsRowSubtitleStyle::middle);
    middle.resize(160, 40);
    middle.show();
    auto* subtitle = middle.findChild<SettingsRowSubtitle*>();
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(middle.subtitle(), path);
    // U+2026 is the ellipsis. As both ends are checked too, it has to stand inside: the leading
    // slash and the file name stay, and folders between them go.
    EXPECT_TRUE(subtitle->text().contains(QChar(0x2026)));
    EXPECT_TRUE(subtitle->text().startsWith(QLatin1Char('/')));
    EXPECT_TRUE(subtitle->text().endsWith(QStringLiteral("codex")));
    EXPECT_FALSE(middle.findChild<QLabel*>(QStringLiteral("settingsRow.icon"))->pixmap().isNull());
    EXPECT_EQ(middle.iconSide(), 20);
    EXPECT_EQ(middle.trailing(), nullptr);

    SettingsRow tail(SettingsRowIcon::symbol(QStringLiteral("cpu")), QStringLiteral("Mistral"), path,
                     SettingsRow::Size::compact, SettingsRowSubtitleStyle::tail,
                     new SettingsRowBadge(QStringLiteral("Disabled")));
    tail.resize(160, 40);
    tail.show();
    const QString cut = tail.findChild<SettingsRowSubtitle*>()->text();
    EXPECT_TRUE(cut.startsWith(QStringLiteral("/very"))) << cut.toStdString();
    // Here the ellipsis comes last, so the file name is what gets lost.
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    EXPECT_EQ(tail.iconSide(), 14);
    EXPECT_EQ(qobject_cast<QLabel*>(tail.trailing())->text(), QStringLiteral("Disabled"));

    SettingsRow wrapping(SettingsRowIcon::symbol(QStringLiteral("terminal")), QStringLiteral("Title"), path,
                         SettingsRow::Size::regular, SettingsRowSubtitleStyle::wrapping);
    wrapping.resize(160, 40);
    wrapping.show();
    // At the same width this style drops nothing: the label still holds the whole path.
    EXPECT_EQ(wrapping.findChild<SettingsRowSubtitle*>()->text(), path);

    SettingsRow bare(SettingsRowIcon::symbol(QStringLiteral("terminal")), QStringLiteral("Title"),
                     std::nullopt);
    EXPECT_EQ(bare.subtitle(), std::nullopt);
}
