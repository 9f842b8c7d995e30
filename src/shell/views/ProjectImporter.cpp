/*
 * Turns the window state's picker flag into a folder dialog, and the dialog's answer into a
 * project in the store. The flag's change signal opens or rejects the dialog; the dialog's end
 * resets the flag and hands the folder, if any, to a coroutine, which adds it and then calls the
 * owner's callback or shows an alert. Dialog and alert belong to the parent widget, so QPointers
 * track them, and the coroutine allows for the importer going away while it waits.
 */
#include "shell/views/ProjectImporter.h"

#include "model/Persistence.h"
#include "model/ProjectModelActor.h"
#include "shell/WindowState.h"
#include "shell/views/AlertWidth.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QFileDialog>
#include <QMessageBox>

#include <sqlite3.h>

ProjectImporter::ProjectImporter(WindowState& window, std::weak_ptr<Persistence> container,
                                 QWidget* dialogParent, OnPicked onPicked)
    : QObject(dialogParent), m_window(window), m_container(std::move(container)),
      m_dialogParent(dialogParent), m_onPicked(std::move(onPicked)) {
    Z_TRACE();
    connect(&m_window, &WindowState::showingProjectPickerChanged, this,
            &ProjectImporter::presentationChanged);
}

// Both windows are children of the dialog parent and could outlive the importer; a QPointer is
// null once its window has been deleted.
ProjectImporter::~ProjectImporter() {
    if (m_dialog)
        m_dialog->deleteLater();
    if (m_alert)
        m_alert->deleteLater();
}

QFileDialog* ProjectImporter::dialog() const {
    return m_dialog;
}

void ProjectImporter::presentationChanged() {
    Z_TRACE();
    if (!m_window.showingProjectPicker()) {
        if (m_dialog)
            m_dialog->reject();
        return;
    }
    if (m_dialog)
        return;
    auto* dialog = new QFileDialog(m_dialogParent, QStringLiteral("Add Project"));
    dialog->setObjectName(QStringLiteral("projectImporter"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        // The answer is read before the flag is reset, because the reset can lead back into
        // presentationChanged() while this dialog is still tracked.
        std::optional<QUrl> folder;
        if (result == QDialog::Accepted && !dialog->selectedUrls().isEmpty())
            folder = dialog->selectedUrls().constFirst();
        // The picker closed: the flag goes back, as the platform's picker does.
        m_window.setShowingProjectPicker(false);
        auto task = completed(folder); // runs on by itself; it logs its failures
        Q_UNUSED(task);
    });
    dialog->open();
}

// The extended result code is compared: 2067 (19 | 8 << 8) matches, while a plain
// SQLITE_CONSTRAINT, 19, falls through to the general description.
QString ProjectImporter::failureText(const std::exception& error) {
    // A project's folder is unique in the store: the save that would add it
    // twice fails on that constraint.
    if (const auto* store = dynamic_cast<const StoreError*>(&error);
        store && store->sqliteCode() == SQLITE_CONSTRAINT_UNIQUE)
        return QStringLiteral("This folder is already a project.");
    return ErrorText::describe(error);
}

void ProjectImporter::showFailure(const QString& text) {
    m_failure = text;
    if (!m_dialogParent)
        return;
    if (m_alert)
        m_alert->deleteLater();
    // In the window, and window-modal: the app goes on behind it.
    m_alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Add Project"), text, QMessageBox::Ok,
                              m_dialogParent);
    m_alert->setObjectName(QStringLiteral("projectImporter.failure"));
    AlertWidth::apply(m_alert);
    // An error's text may hold characters that look like markup; as plain text they show as they
    // are.
    m_alert->setTextFormat(Qt::PlainText);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    m_alert->open();
}

QCoro::Task<> ProjectImporter::completed(std::optional<QUrl> folder) {
    Z_TRACE();
    if (!folder || folder->isEmpty())
        co_return;
    auto container = m_container.lock();
    if (!container)
        co_return;
    // The importer may be destroyed during the await, so the callback and the URL are copied into
    // the coroutine's frame; `container` holds the store until the coroutine ends.
    QPointer<ProjectImporter> self(this);
    OnPicked onPicked = m_onPicked;
    QUrl url = *folder;
    try {
        ProjectModelActor projects(container);
        auto adding = projects.addProject(url);
        co_await std::move(adding);
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT("ProjectImporter", QStringLiteral("add failed: ") + ErrorText::describe(error));
        if (self)
            self->showFailure(failureText(error));
        co_return;
    }
    if (self && onPicked)
        onPicked(url);
}
