/*
 * Builds the column common to widget pages and keeps its switch in step with the stored widget.
 * The constructor puts the switch in, and a subclass then calls finish() once to append its own
 * sections and the removal below them. A flip goes through setEnabled() to the main context and is
 * saved; a change signal from that context comes back through showEnabled(). Both look the widget
 * up again by m_id, so no model pointer is held between calls.
 */
#include "settings/views/SettingsWidgetPage.h"

#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/SidebarWidget.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsSection.h"
#include "settings/views/SettingsWidgetEnabledSection.h"
#include "settings/views/SettingsWidgetRemoveSection.h"
#include "store/StoreError.h"
#include "support/Log.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QVBoxLayout>

SettingsWidgetPage::SettingsWidgetPage(std::shared_ptr<Persistence> container, PersistentIdentifier id,
                                       const QString& name, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_id(id) {
    setObjectName(name);
    auto* form = new QWidget;
    m_column = new QVBoxLayout(form);
    m_column->setSpacing(18);
    // Null when the widget is already gone; the switch then starts unchecked.
    const SidebarWidget* current = widget();
    m_enabled =
        new SettingsWidgetEnabledSection(current && current->enabled(), [this](bool on) { setEnabled(on); });
    m_column->addWidget(m_enabled);
    SettingsSection::fill(this, SettingsSection::scrolling(form, name + QStringLiteral(".form")));
    // The switch follows changes made elsewhere (the sidebar, another page).
    connect(&m_container->mainContext(), &ModelContext::changed, this, &SettingsWidgetPage::showEnabled);
}

void SettingsWidgetPage::finish(const QList<QWidget*>& sections, const QString& title) {
    for (QWidget* section : sections)
        m_column->addWidget(section);
    m_remove = new SettingsWidgetRemoveSection(m_container, m_id, title);
    connect(m_remove, &SettingsWidgetRemoveSection::removed, this, [this] {
        // A page shown outside a stack has nothing to leave.
        if (SettingsPageStack* stack = SettingsPageStack::of(this))
            stack->popTo(this);
    });
    m_column->addWidget(m_remove);
    m_column->addStretch(1);
}

SidebarWidget* SettingsWidgetPage::widget() const {
    try {
        SidebarWidget* found = m_container->mainContext().object<SidebarWidget>(m_id);
        // An object marked deleted counts as missing, so callers need only test for null.
        return found && !found->isDeleted() ? found : nullptr;
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading a sidebar widget failed: ") + error.description());
        return nullptr;
    }
}

void SettingsWidgetPage::setEnabled(bool enabled) {
    Z_TRACE();
    SidebarWidget* current = widget();
    if (!current)
        return;
    current->setEnabled(enabled);
    try {
        m_container->mainContext().save();
    } catch (const StoreError& error) {
        Z_LOG_ERROR_CAT(QStringLiteral("Settings"),
                        QStringLiteral("toggling a sidebar widget failed: ") + error.description());
    }
}

void SettingsWidgetPage::showEnabled() {
    if (const SidebarWidget* current = widget()) {
        // Without the blocker, setChecked would emit toggled, which runs setEnabled() and saves
        // again for a change that is already in the context.
        const QSignalBlocker blocker(m_enabled->toggle());
        m_enabled->toggle()->setChecked(current->enabled());
    }
}
