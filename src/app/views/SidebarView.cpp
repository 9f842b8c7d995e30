/*
 * Builds the sidebar column and turns presses of its toggle into requests. toggle() writes the
 * wanted visibility to the window state or emits sidebarWanted(); the owner of the columns decides
 * what fits and answers through setPlacement(), which sets the check mark, the tooltip and the
 * note. The column never shows or hides itself.
 */
#include "app/views/SidebarView.h"

#include "app/views/SidebarContentView.h"
#include "shell/WindowState.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QAbstractItemView>
#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <cstdlib>

namespace {
SidebarView::FootFactory& foot() {
    static SidebarView::FootFactory factory;
    return factory;
}
} // namespace

void SidebarView::setFoot(FootFactory factory) {
    Z_TRACE_FREE();
    foot() = std::move(factory);
}

SidebarView::SidebarView(WindowState& window, QWidget* parent) : QWidget(parent), m_window(window) {
    Z_TRACE();
    setObjectName(QStringLiteral("sidebarColumn"));
    setMinimumWidth(250);
    setMaximumWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* sections = new SidebarContentView(window, this);
    layout->addWidget(sections, 1);
    // The views are looked up once, so only those the factory has already created are connected. A
    // single click may emit both signals, so receivers of rowChosen() must bear repeats.
    for (QAbstractItemView* list : sections->findChildren<QAbstractItemView*>()) {
        connect(list, &QAbstractItemView::clicked, this, &SidebarView::rowChosen);
        connect(list, &QAbstractItemView::activated, this, &SidebarView::rowChosen);
    }
    if (QWidget* widgets = foot() ? foot()(window) : nullptr) {
        widgets->setParent(this);
        layout->addWidget(widgets);
    }

    m_toggle =
        new QAction(SymbolIcon::icon(QStringLiteral("sidebar.left")), QStringLiteral("Toggle Sidebar"), this);
    m_toggle->setObjectName(QStringLiteral("sidebar.toggle"));
    m_toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    m_toggle->setCheckable(true);
    // The press checks or unchecks the action itself; what shows is what
    // the window made of it (an ignored press included).
    connect(m_toggle, &QAction::triggered, this, [this] {
        toggle(QDateTime::currentDateTimeUtc());
        // A placement set during toggle() is already in the members, so this applies the newest
        // one. After an ignored press they are unchanged, and the check mark goes back.
        setPlacement(m_placement, m_roomForOne);
    });
    auto* note = new QLabel(QStringLiteral("Sidebar shown in place of the list"));
    note->setObjectName(QStringLiteral("sidebar.placement"));
    note->setContentsMargins(6, 0, 6, 0);
    note->setForegroundRole(QPalette::PlaceholderText);
    auto* noteAction = new QWidgetAction(this);
    noteAction->setDefaultWidget(note);
    m_note = noteAction;
    // Must follow the creation of both actions, since setPlacement() uses them without a check.
    setPlacement(Placement::shown);
}

void SidebarView::setPlacement(Placement placement, bool roomForOne) {
    m_placement = placement;
    m_roomForOne = roomForOne;
    m_toggle->setChecked(placement == Placement::shown || placement == Placement::forList);
    const bool showsInListsPlace =
        placement != Placement::shown && placement != Placement::forList && roomForOne;
    const QString tip = placement == Placement::forList
                            ? QStringLiteral("Show the list in place of the sidebar")
                        : showsInListsPlace ? QStringLiteral("Show the sidebar in place of the list")
                                            : QStringLiteral("Toggle Sidebar visibility");
    m_toggle->setToolTip(tip + QStringLiteral(" (") +
                         m_toggle->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')'));
    m_note->setVisible(placement == Placement::forList);
}

void SidebarView::toggle(const QDateTime& now) {
    Z_TRACE();
    // After a toggle at 0 ms, a press at 200 is dropped without restarting the wait, so one at 310
    // works. The absolute value keeps a clock set back from blocking presses until it catches up.
    if (m_lastSidebarChange && std::llabs(m_lastSidebarChange->msecsTo(now)) < 300)
        return;
    using Visibility = WindowState::ColumnVisibility;
    // Asked for already but collapsed for want of room: the press shows it.
    if (m_placement != Placement::forRoom)
        m_window.setColumnVisibility(m_window.columnVisibility() == Visibility::all ? Visibility::doubleColumn
                                                                                    : Visibility::all);
    // Read again after the change: leaving `all` gives doubleColumn and no signal, while any other
    // value has become `all` and asks for the sidebar.
    if (m_window.columnVisibility() == Visibility::all)
        Q_EMIT sidebarWanted();
    m_lastSidebarChange = now;
}
