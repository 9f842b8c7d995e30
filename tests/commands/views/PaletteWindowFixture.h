#pragma once

// A window as the application builds one, reduced to what the palette needs:
// a content area under a bar, the window's menu commands and the palette
// overlay over the content, over the palette fixture's store and window
// state. Shown and active, so shortcuts and focus behave as for a user.

#include "../PaletteFixture.h"
#include "commands/views/CommandPaletteOverlay.h"
#include "commands/views/CommandPaletteView.h"
#include "commands/views/MenuCommands.h"

#include <QAction>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QVBoxLayout>

struct PaletteWindow {
    PaletteWindow(WindowState& state, ModelContext& context) {
        host.resize(1000, 800);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* bar = new QWidget(&host);
        bar->setFixedHeight(40);
        layout->addWidget(bar);
        content = new QWidget(&host);
        content->setObjectName(QStringLiteral("content"));
        layout->addWidget(content, 1);
        menus = new MenuCommands(&host);
        menus->setWindowState(&state);
        overlay = new CommandPaletteOverlay(content, &state, &context);
    }

    QWidget host;
    QWidget* content = nullptr;
    MenuCommands* menus = nullptr;
    CommandPaletteOverlay* overlay = nullptr;
};

class PaletteWindowFixture : public PaletteFixture {
protected:
    void SetUp() override {
        PaletteFixture::SetUp();
        CommandPaletteOverlay::setOpenSettings([this] { ++settingsOpened; });
        main = std::make_unique<PaletteWindow>(window, context());
    }
    void TearDown() override {
        main.reset();
        CommandPaletteOverlay::setOpenSettings({});
    }

    static void show(PaletteWindow& w) {
        w.host.show();
        w.host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.host));
    }
    // Opens the palette with its shortcut and waits until it has settled.
    CommandPaletteView* open(PaletteWindow& w) {
        QTest::keyClick(&w.host, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        CommandPaletteView* panel = w.overlay->panel();
        if (!panel)
            return nullptr;
        if (!QTest::qWaitFor([&] { return panel->geometry() == w.overlay->panelFrame(); }, 20000))
            return nullptr;
        return panel;
    }
    static QLineEdit* field(CommandPaletteView* panel) {
        return panel->findChild<QLineEdit*>(QStringLiteral("commandPalette.search"));
    }
    static QListView* list(CommandPaletteView* panel) {
        return panel->findChild<QListView*>(QStringLiteral("commandPalette.list"));
    }
    // The list's row that shows the palette's selected row.
    static QModelIndex selectedRow(CommandPaletteView* panel) {
        const std::optional<CommandPaletteItem> item = panel->model().selectedItem();
        QAbstractItemModel* rows = list(panel)->model();
        for (int row = 0; item && row < rows->rowCount(); ++row)
            if (rows->index(row, 0).data().toString() == item->title)
                return rows->index(row, 0);
        return {};
    }
    static QModelIndex rowTitled(CommandPaletteView* panel, const QString& title) {
        QAbstractItemModel* rows = list(panel)->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->index(row, 0).data().toString() == title)
                return rows->index(row, 0);
        return {};
    }

    std::unique_ptr<PaletteWindow> main;
};
