/*
 * Lists the workspaces of one sign-in as rows to tick and passes the ticked ones to a callback.
 * m_selected, a set of account keys, is the truth: a click changes it through toggle(), and
 * update() then sets the rows and the Add button from it. Add hands over what chosen() collects.
 */
#include "settings/views/AgentUsageWorkspacePicker.h"

#include "settings/views/AgentUsageWorkspaceRow.h"
#include "settings/views/SettingsSection.h"
#include "support/Log.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

AgentUsageWorkspacePicker::AgentUsageWorkspacePicker(QList<AgentUsageAccountIdentity> seats, Add add,
                                                     QWidget* parent)
    : QWidget(parent), m_seats(std::move(seats)), m_add(std::move(add)) {
    Z_TRACE();
    setObjectName(QStringLiteral("workspacePicker"));
    auto* section = new SettingsSection(QStringLiteral("Workspaces"));
    section->setFooter(
        QStringLiteral("Each workspace tracked here becomes its own row, read through this one sign-in."));
    for (const AgentUsageAccountIdentity& seat : m_seats) {
        auto* row = new AgentUsageWorkspaceRow(title(seat), subtitle(seat));
        row->setObjectName(QStringLiteral("workspaceRow"));
        // Captured by value, since the click comes long after the loop. Seats with equal keys
        // would be ticked and unticked together.
        const QString key = seat.accountKey();
        connect(row, &QAbstractButton::clicked, this, [this, key] { toggle(key); });
        section->body()->addWidget(row);
        // Rows are appended in the order of m_seats; update() relies on both lists sharing an
        // index.
        m_rows.append(row);
    }
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->addWidget(section);
    formLayout->addStretch();

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    m_addButton = new QPushButton(QStringLiteral("Add"));
    m_addButton->setObjectName(QStringLiteral("workspaceAdd"));
    m_addButton->setDefault(true);
    m_addButton->setAutoDefault(true);
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        if (!m_selected.isEmpty() && m_add)
            m_add(chosen());
    });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    bar->addStretch();
    bar->addWidget(m_addButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(SettingsSection::scrolling(form), 1);
    layout->addWidget(divider);
    layout->addLayout(bar);
    // This is the class's own update(), not a repaint. It needs the rows and m_addButton, so it
    // comes last.
    update();
}

// The first non-empty one wins: label, then identifier, then a fixed word, so a row is never
// without a title.
QString AgentUsageWorkspacePicker::title(const AgentUsageAccountIdentity& seat) {
    if (seat.workspaceLabel() && !seat.workspaceLabel()->isEmpty())
        return *seat.workspaceLabel();
    if (seat.workspaceID() && !seat.workspaceID()->isEmpty())
        return *seat.workspaceID();
    return QStringLiteral("Workspace");
}

QString AgentUsageWorkspacePicker::subtitle(const AgentUsageAccountIdentity& seat) {
    return seat.email().value_or(QString());
}

void AgentUsageWorkspacePicker::toggle(const QString& accountKey) {
    Z_TRACE();
    if (m_selected.contains(accountKey))
        m_selected.remove(accountKey);
    else
        m_selected.insert(accountKey);
    update();
}

// Follows the order of the list, not of the clicks: with A, B and C listed, ticking C and then A
// gives A, C.
QList<AgentUsageAccountIdentity> AgentUsageWorkspacePicker::chosen() const {
    QList<AgentUsageAccountIdentity> result;
    for (const AgentUsageAccountIdentity& seat : m_seats)
        if (m_selected.contains(seat.accountKey()))
            result.append(seat);
    return result;
}

void AgentUsageWorkspacePicker::update() {
    for (int i = 0; i < m_rows.size(); ++i) {
        // setChecked() emits toggled; blocked, so that bringing a row in line with the set does
        // not look like a user's change.
        const QSignalBlocker quiet(m_rows[i]);
        m_rows[i]->setChecked(m_selected.contains(m_seats[i].accountKey()));
    }
    // With nothing ticked there is nothing to add, and the click handler checks the same again.
    m_addButton->setEnabled(!m_selected.isEmpty());
}
