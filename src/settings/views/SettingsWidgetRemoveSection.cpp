/*
 * Asks before removing a widget, then starts the removal without waiting for it. A click on the
 * button opens a window-modal box and returns; only the box's Remove button leads on to remove()
 * and then to the removed signal. The removal is a coroutine that owns what it needs, so it goes
 * on even if the page and this section are destroyed meanwhile.
 */
#include "settings/views/SettingsWidgetRemoveSection.h"

#include "model/SidebarWidgetModelActor.h"
#include "shell/views/AlertWidth.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Both arguments are taken by value because the coroutine outlives the call that starts it. Nobody
// awaits the task, so an exception has to be caught and logged here or it would be lost.
QCoro::Task<> removeWidget(std::shared_ptr<Persistence> container, PersistentIdentifier id) {
    try {
        SidebarWidgetModelActor actor(std::move(container));
        co_await actor.remove(id);
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT(QStringLiteral("Settings"),
                        QStringLiteral("removing a sidebar widget failed: ") + ErrorText::describe(error));
    }
}

} // namespace

SettingsWidgetRemoveSection::SettingsWidgetRemoveSection(std::shared_ptr<Persistence> container,
                                                         PersistentIdentifier widgetID, const QString& title,
                                                         QWidget* parent)
    : SettingsSection(QStringLiteral("Danger zone"), parent), m_container(std::move(container)),
      m_widgetID(widgetID) {
    setObjectName(QStringLiteral("widget.dangerZone"));
    m_button = SettingsSection::destructiveButton(
        QStringLiteral("Remove ") + title + QStringLiteral(" widget"), QStringLiteral("widget.remove"));
    m_button->setCursor(Qt::PointingHandCursor);
    connect(m_button, &QPushButton::clicked, this, &SettingsWidgetRemoveSection::confirm);
    body()->addWidget(m_button, 0, Qt::AlignLeft);
}

void SettingsWidgetRemoveSection::confirm() {
    // While the box is up, further clicks do nothing. The box deletes itself on close, which turns
    // this QPointer null again, so a later click can ask anew.
    if (m_confirmation)
        return;
    auto* box = new QMessageBox(this);
    m_confirmation = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("widget.removeConfirmation"));
    AlertWidth::apply(box);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Remove this widget?"));
    box->setText(QStringLiteral("Remove this widget?"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        QStringLiteral("The card leaves the sidebar. Other widgets of the same kind are unaffected."));
    QPushButton* confirm = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("widget.removeConfirm"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("widget.removeCancel"));
    // Cancel is the default, so pressing Return at once removes nothing.
    box->setDefaultButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
        if (button != confirm)
            return;
        remove();
        Q_EMIT removed();
    });
    box->open();
}

void SettingsWidgetRemoveSection::remove() {
    Z_TRACE();
    removeWidget(m_container, m_widgetID);
}
