/*
 * Builds a settings page from an optional section made by a factory and a section with a reset
 * button, and starts the reset. The factory sits in one static shared by the whole process and is
 * read only while a page is being constructed, so it has to be installed before then. A click on
 * the button leads to confirmErase, whose box calls eraseAllData only for the destructive choice.
 * From there the work belongs to a coroutine with its own share of the container.
 */
#include "settings/views/SettingsGeneralView.h"

#include "model/PersistenceResetActor.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/AlertWidth.h"
#include "shell/views/SymbolIcon.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A function-local static is built on first use, so a caller may install the factory however early
// it runs.
SettingsGeneralView::SectionFactory& updatesSection() {
    static SettingsGeneralView::SectionFactory factory;
    return factory;
}

// Holds the container, not the view: closing the window does not stop it.
QCoro::Task<> reset(std::shared_ptr<Persistence> container) {
    // An exception from the reset is rethrown at the co_await and ends here. The caller drops the
    // task, so nothing else would report it.
    try {
        PersistenceResetActor actor(std::move(container));
        co_await actor.resetEverything();
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT(QStringLiteral("Settings"),
                        QStringLiteral("reset failed: ") + ErrorText::describe(error));
    }
}

} // namespace

void SettingsGeneralView::setUpdatesSection(SectionFactory factory) {
    updatesSection() = std::move(factory);
}

SettingsGeneralView::SettingsGeneralView(std::shared_ptr<Persistence> container, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("settings.general"));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);
    // Both an unset factory and a factory returning null leave the column without this section;
    // the reset section then comes first.
    if (const auto& factory = updatesSection())
        if (QWidget* updates = factory())
            column->addWidget(updates);

    auto* danger = new SettingsSection(QStringLiteral("Danger Zone"));
    danger->setObjectName(QStringLiteral("general.dangerZone"));
    danger->setFooter(QStringLiteral(
        "Removes everything Zorvan stores: projects, conversations, integrations with their keychain "
        "credentials, and configured agents. Your files on disk and your agent session history are not "
        "affected."));
    auto* erase =
        SettingsSection::destructiveButton(QStringLiteral("Reset Zorvan…"), QStringLiteral("general.reset"));
    erase->setCursor(Qt::PointingHandCursor);
    connect(erase, &QPushButton::clicked, this, &SettingsGeneralView::confirmErase);
    danger->body()->addWidget(erase, 0, Qt::AlignLeft);
    column->addWidget(danger);
    column->addStretch(1);

    SettingsSection::fill(this, SettingsSection::scrolling(form, QStringLiteral("settings.general.form")));
}

void SettingsGeneralView::confirmErase() {
    // The box is built on the first click and reused after that. The connection is made in the
    // same branch, because connecting on each click would start several resets from one
    // confirmation.
    if (!m_confirmation) {
        m_confirmation = new QMessageBox(this);
        m_confirmation->setObjectName(QStringLiteral("general.resetConfirmation"));
        m_confirmation->setIcon(QMessageBox::Warning);
        m_confirmation->setWindowTitle(QStringLiteral("Reset Zorvan?"));
        m_confirmation->setText(QStringLiteral("Reset Zorvan?"));
        m_confirmation->setTextFormat(Qt::PlainText);
        m_confirmation->setInformativeText(QStringLiteral(
            "Zorvan will forget all projects with their conversation history, all integrations "
            "including keychain credentials, and all configured agents. Files on disk and agent "
            "session rollouts are untouched."));
        QPushButton* confirm =
            m_confirmation->addButton(QStringLiteral("Reset Everything"), QMessageBox::DestructiveRole);
        confirm->setObjectName(QStringLiteral("general.resetConfirm"));
        QPushButton* cancel = m_confirmation->addButton(QMessageBox::Cancel);
        cancel->setObjectName(QStringLiteral("general.resetCancel"));
        // Cancel is the default, so pressing Enter in a freshly opened box erases nothing.
        m_confirmation->setDefaultButton(cancel);
        m_confirmation->setWindowModality(Qt::WindowModal);
        AlertWidth::apply(m_confirmation);
        // The destructive button is a custom one without a standard button code, so it is
        // recognised by its pointer.
        connect(m_confirmation, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
            if (button == confirm)
                eraseAllData();
        });
    }
    // Returns at once; the answer arrives later through buttonClicked.
    m_confirmation->open();
}

void SettingsGeneralView::eraseAllData() {
    Z_TRACE();
    // A null container makes this a no-op. A QCoro task starts running when called, and dropping
    // the returned task does not cancel it.
    if (m_container)
        reset(m_container);
}
