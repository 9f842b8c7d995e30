/*
 * Puts a toolbar over the issue list and keeps the two choices that shape the list, the team and
 * the sort order. A choice arrives through setSelectedTeam() or setSortOrder(), whether from the
 * filter sheet, the menu or a caller. Each stores the value, hands it to the section and then
 * renews the pin button's spec, so that a pin describes the list as it is set at that moment.
 */
#include "panes/views/LinearContentView.h"

#include "panes/views/LinearContentIssuesSection.h"
#include "panes/views/LinearIssuesFilterView.h"
#include "panes/views/PinViewButton.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Only the icon is drawn, so the label also serves as tooltip and accessible name; without them
// the button would have no readable meaning.
QToolButton* toolbarButton(const QString& name, const QString& symbol, const QString& label,
                           QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(SymbolIcon::icon(symbol));
    button->setText(label);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The container is copied into the member, not moved, because the pin button and the section are
// handed it further down.
LinearContentView::LinearContentView(std::shared_ptr<Persistence> container, WindowState& window,
                                     const PersistentIdentifier& integration, QWidget* parent)
    : QWidget(parent), m_container(container), m_integration(integration) {
    Z_TRACE();
    setObjectName(QStringLiteral("content.linear"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 8, 6);
    bar->addStretch(1);
    QToolButton* filter =
        toolbarButton(QStringLiteral("linear.filter"), QStringLiteral("line.3.horizontal.decrease"),
                      QStringLiteral("Filter"), this);
    connect(filter, &QToolButton::clicked, this, [this] { showFilter(); });
    bar->addWidget(filter);

    QToolButton* sort = toolbarButton(QStringLiteral("linear.sort"), QStringLiteral("arrow.up.arrow.down"),
                                      QStringLiteral("Sort"), this);
    sort->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(QStringLiteral("Sort"), sort);
    menu->setObjectName(QStringLiteral("linear.sort.menu"));
    m_sortActions = new QActionGroup(menu);
    m_sortActions->setExclusive(true);
    for (LinearIssuesSortOrder order : LinearIssuesSortOrders::all) {
        QAction* action = menu->addAction(LinearIssuesSortOrders::title(order));
        action->setObjectName(QStringLiteral("linear.sort.") + LinearIssuesSortOrders::rawValue(order));
        action->setCheckable(true);
        action->setChecked(order == m_sortOrder);
        m_sortActions->addAction(action);
        // triggered() comes from a choice in the menu and not from setChecked(), so setSortOrder()
        // can check the actions again without being called back.
        connect(action, &QAction::triggered, this, [this, order] { setSortOrder(order); });
    }
    sort->setMenu(menu);
    bar->addWidget(sort);

    m_pin = new PinViewButton(
        container, PinnedItemSpec::linearIssues(integration, std::nullopt, std::nullopt, m_sortOrder), this);
    bar->addWidget(m_pin);
    layout->addLayout(bar);

    m_section = new LinearContentIssuesSection(container, window, integration, this);
    layout->addWidget(m_section, 1);
}

// No team means that key and name are both unset; they are passed on together. The member is set
// first because updateSpec() reads it.
void LinearContentView::setSelectedTeam(const std::optional<LinearTeamChoice>& team) {
    m_selectedTeam = team;
    m_section->setTeam(team ? std::optional(team->key) : std::nullopt,
                       team ? std::optional(team->name) : std::nullopt);
    updateSpec();
}

// The action to check is found by its object name, so the prefix and raw value here must be put
// together just as in the constructor, or no entry would be checked. This keeps the menu right
// when the order is set from outside it.
void LinearContentView::setSortOrder(LinearIssuesSortOrder order) {
    m_sortOrder = order;
    for (QAction* action : m_sortActions->actions())
        action->setChecked(action->objectName() ==
                           QStringLiteral("linear.sort.") + LinearIssuesSortOrders::rawValue(order));
    m_section->setSortOrder(order);
    updateSpec();
}

// Builds the spec from the members alone, so callers store their change before calling it.
void LinearContentView::updateSpec() {
    m_pin->setSpec(PinnedItemSpec::linearIssues(
        m_integration, m_selectedTeam ? std::optional(m_selectedTeam->key) : std::nullopt,
        m_selectedTeam ? std::optional(m_selectedTeam->name) : std::nullopt, m_sortOrder));
}

// While a sheet is open, a second call returns that same sheet and opens no other. open() returns
// at once, so the choice comes later through teamChosen, and the caller must not keep the pointer
// past the closing, which deletes the sheet.
LinearIssuesFilterView* LinearContentView::showFilter() {
    Z_TRACE();
    if (m_sheet)
        return m_sheet;
    m_sheet = new LinearIssuesFilterView(m_container, m_integration, m_selectedTeam, this);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &LinearIssuesFilterView::teamChosen, this,
            [this](const std::optional<LinearTeamChoice>& team) { setSelectedTeam(team); });
    // Forgotten as it closes: it is deleted later, and a new opening needs a new sheet.
    connect(m_sheet, &QDialog::finished, this, [this] { m_sheet = nullptr; });
    m_sheet->open();
    return m_sheet;
}

// Null before the first opening and again as soon as a sheet has finished.
LinearIssuesFilterView* LinearContentView::filterSheet() const {
    return m_sheet;
}
