#include "shell/views/ProjectImporter.h"

#include "shell/WindowState.h"
#include "model/Persistence.h"
#include "model/ProjectModelActor.h"
#include "support/Log.h"

#include <QFileDialog>

ProjectImporter::ProjectImporter(WindowState& window, std::weak_ptr<Persistence> container, QWidget* dialogParent,
                                 OnPicked onPicked)
    : QObject(dialogParent), m_window(window), m_container(std::move(container)), m_dialogParent(dialogParent),
      m_onPicked(std::move(onPicked)) {
    Z_TRACE();
    connect(&m_window, &WindowState::showingProjectPickerChanged, this, &ProjectImporter::presentationChanged);
}

ProjectImporter::~ProjectImporter() {
    if (m_dialog)
        m_dialog->deleteLater();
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

QCoro::Task<> ProjectImporter::completed(std::optional<QUrl> folder) {
    Z_TRACE();
    if (!folder || folder->isEmpty())
        co_return;
    auto container = m_container.lock();
    if (!container)
        co_return;
    QPointer<ProjectImporter> self(this);
    OnPicked onPicked = m_onPicked;
    QUrl url = *folder;
    try {
        ProjectModelActor projects(container);
        auto adding = projects.addProject(url);
        co_await std::move(adding);
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT("ProjectImporter", QStringLiteral("add failed: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    if (self && onPicked)
        onPicked(url);
}
