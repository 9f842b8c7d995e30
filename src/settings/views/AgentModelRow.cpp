/*
 * Shows one model as a name, a slug and a switch, and turns user input into signals without
 * changing the model itself. The row copies the slug and the custom flag when built and keeps no
 * reference to the model, so it does not follow later changes. For a custom model, the Remove
 * action and the Delete and Backspace keys emit the same signal.
 */
#include "settings/views/AgentModelRow.h"

#include "model/AgentModel.h"
#include "settings/views/SettingsRow.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

AgentModelRow::AgentModelRow(const AgentModel& model, QWidget* parent)
    : QFrame(parent), m_slug(model.slug()), m_isCustom(model.isCustom()) {
    setObjectName(QStringLiteral("agent.model"));
    setProperty("slug", m_slug);
    // Without a focus policy the row would get no key presses, and the removal keys would do
    // nothing.
    setFocusPolicy(Qt::ClickFocus);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* name = new QLabel(model.displayName());
    name->setObjectName(QStringLiteral("agent.model.name"));
    // Plain text, so that a name containing markup is shown as written.
    name->setTextFormat(Qt::PlainText);
    Typography::apply(name, Typography::body);
    text->addWidget(name);
    auto* slug = new QLabel(model.slug());
    slug->setObjectName(QStringLiteral("agent.model.slug"));
    slug->setTextFormat(Qt::PlainText);
    Typography::apply(slug, Typography::caption);
    SettingsRow::makeSecondary(slug);
    text->addWidget(slug);
    line->addLayout(text, 1);
    m_toggle = new QCheckBox;
    m_toggle->setObjectName(QStringLiteral("agent.model.enabled"));
    m_toggle->setChecked(model.enabled());
    m_toggle->setAccessibleName(model.displayName());
    // Connected after setChecked(), so building a row for an enabled model does not report a
    // toggle.
    connect(m_toggle, &QCheckBox::toggled, this, &AgentModelRow::enabledToggled);
    line->addWidget(m_toggle);
    if (m_isCustom) {
        auto* remove = new QAction(SymbolIcon::icon(QStringLiteral("trash")), QStringLiteral("Remove"), this);
        remove->setObjectName(QStringLiteral("agent.model.remove"));
        connect(remove, &QAction::triggered, this, &AgentModelRow::removeRequested);
        addAction(remove);
    }
}

void AgentModelRow::contextMenuEvent(QContextMenuEvent* event) {
    if (!m_isCustom) {
        QFrame::contextMenuEvent(event);
        return;
    }
    // popup() returns at once, so the menu must outlive this method; it deletes itself on closing.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(actions());
    menu->popup(event->globalPos());
}

void AgentModelRow::keyPressEvent(QKeyEvent* event) {
    if (m_isCustom && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        Q_EMIT removeRequested();
        return;
    }
    QFrame::keyPressEvent(event);
}
