/*
 * Lists an account's repositories from the local store and keeps that store fresh by syncing one
 * page at a time. Showing the section or asking for more leads to sync(), which awaits the service
 * and then records the next page and the status. Rows are not built from the service's answer:
 * rebuild() reads them from the store, both after a sync and when the store reports a change.
 * Status, message, next page and the listed names are the shared state that rebuild() turns into
 * widgets or keeps in step with them.
 */
#include "settings/views/GithubRepositoriesSection.h"

#include "integrations/GithubService.h"
#include "model/GithubRepository.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/SymbolIcon.h"
#include "support/ErrorText.h"
#include "support/GithubHost.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* secondary(const QString& text, const QString& name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    SettingsRow::makeSecondary(label);
    return label;
}

QWidget* repositoryRow(const GithubRepository& repository) {
    Z_TRACE_FREE();
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("github.repository"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);
    auto* icon = new QLabel;
    icon->setFixedWidth(16);
    icon->setPixmap(SettingsRow::iconPixmap(SettingsRowIcon::symbol(repository.isPrivate()
                                                                        ? QStringLiteral("lock.fill")
                                                                        : QStringLiteral("book.closed")),
                                            14, icon));
    line->addWidget(icon);
    auto* name = new QLabel(repository.fullName());
    name->setTextFormat(Qt::PlainText);
    line->addWidget(name, 1);
    return row;
}

} // namespace

GithubRepositoriesSection::GithubRepositoriesSection(std::shared_ptr<Persistence> container,
                                                     PersistentIdentifier integrationID, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_integrationID(std::move(integrationID)) {
    Z_TRACE();
    setObjectName(QStringLiteral("github.repositories"));
    m_section = new SettingsSection(QStringLiteral("Repositories"));
    m_rows = m_section->body();
    SettingsSection::fill(this, m_section);
    connect(&m_container->mainContext(), &ModelContext::changed, this, [this] {
        // Several changes in one turn of the event loop lead to one rebuild: the first queues it
        // and the rest return here until rebuild() clears the flag.
        if (m_rebuildPending)
            return;
        m_rebuildPending = true;
        QMetaObject::invokeMethod(this, &GithubRepositoriesSection::rebuild, Qt::QueuedConnection);
    });
    rebuild();
}

QStringList GithubRepositoriesSection::listed() const {
    return m_listed;
}

void GithubRepositoriesSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    auto task = refresh(); // runs on by itself; its outcome shows in the section
    Q_UNUSED(task);
}

void GithubRepositoriesSection::rebuild() {
    // Cleared before the store is read, so a change reported from here on queues another rebuild.
    m_rebuildPending = false;
    // takeAt() hands over the layout item, and deleting that does not delete its widget, so both
    // are deleted.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<GithubRepository*> repositories;
    try {
        // If the read throws, the list stays empty and the section falls through to the row for
        // its current status.
        repositories = GithubRepository::ofAccountByPush(m_container->mainContext(), m_integrationID);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("reading repositories failed: ") + ErrorText::describe(error));
    }
    m_listed.clear();
    if (repositories.empty()) {
        switch (m_status) {
        case Status::loading: {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(SettingsSection::busyIndicator(QStringLiteral("github.repositories.progress")));
            line->addWidget(secondary(QStringLiteral("Loading repositories…"),
                                      QStringLiteral("github.repositories.loading")),
                            1);
            m_rows->addWidget(row);
            break;
        }
        case Status::failure: {
            auto* error = new ErrorCaption;
            error->setObjectName(QStringLiteral("github.repositories.error"));
            error->setError(m_message);
            m_rows->addWidget(error);
            break;
        }
        // With no rows there is no button to carry a progress text, so loadingMore reads the same
        // as ready here.
        case Status::ready:
        case Status::loadingMore:
            m_rows->addWidget(secondary(QStringLiteral("No repositories found."),
                                        QStringLiteral("github.repositories.empty")));
            break;
        }
        return;
    }
    for (const GithubRepository* repository : repositories) {
        m_listed << repository->fullName();
        m_rows->addWidget(repositoryRow(*repository));
    }
    // No further page is known, either because none was announced or because no sync has succeeded
    // yet, so no button is offered.
    if (!m_nextPage)
        return;
    auto* more = new QPushButton;
    more->setObjectName(QStringLiteral("github.repositories.loadMore"));
    more->setFlat(true);
    more->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
    // Disabled while a page is on its way, so a second click cannot start the same fetch again.
    more->setEnabled(m_status != Status::loadingMore);
    auto* line = new QHBoxLayout(more);
    line->setContentsMargins(4, 0, 4, 0);
    if (m_status == Status::loadingMore) {
        line->addWidget(SettingsSection::busyIndicator(QStringLiteral("github.repositories.moreProgress")));
        line->addWidget(
            secondary(QStringLiteral("Loading…"), QStringLiteral("github.repositories.moreText")));
    } else if (m_status == Status::failure) {
        auto* error = new ErrorCaption;
        error->setError(m_message);
        line->addWidget(error);
    } else {
        line->addWidget(new QLabel(QStringLiteral("Load more")));
    }
    line->addStretch(1);
    // A push button takes its size from its own text, which is empty here, so the height has to
    // come from the layout inside it.
    more->setMinimumHeight(line->sizeHint().height() + 4);
    connect(more, &QPushButton::clicked, this, [this] { loadMore(); });
    m_rows->addWidget(more);
}

void GithubRepositoriesSection::setStatus(Status status, const QString& message) {
    // A call without a message also clears the old one, so an earlier error does not linger into
    // the next status.
    m_status = status;
    m_message = message;
    rebuild();
}

QCoro::Task<> GithubRepositoriesSection::refresh() {
    Z_TRACE();
    // Cached rows stay as they are during a refresh; the loading row is for an empty list.
    setStatus(m_listed.isEmpty() ? Status::loading : Status::ready);
    auto syncing = sync(1);
    co_await syncing;
}

QCoro::Task<> GithubRepositoriesSection::loadMore() {
    Z_TRACE();
    if (!m_nextPage)
        co_return;
    setStatus(Status::loadingMore);
    // The page number is passed by value, so a later change to m_nextPage does not affect the sync
    // under way.
    auto syncing = sync(*m_nextPage);
    co_await syncing;
}

QCoro::Task<> GithubRepositoriesSection::sync(int page) {
    Z_TRACE();
    // The section can be destroyed while the service is awaited. From then on members are reached
    // through this pointer, and only after it has been tested.
    QPointer<GithubRepositoriesSection> self(this);
    QString host, username;
    try {
        auto* account = m_container->mainContext().object<GithubIntegration>(m_integrationID);
        if (!account)
            co_return;
        // Copied into locals before the first suspension, so the account object is not needed once
        // the request runs.
        host = GithubHost::text(account->host());
        username = account->username();
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("reading GitHub account failed: ") + ErrorText::describe(error));
        co_return;
    }
    std::optional<QString> failure;
    std::optional<int> next;
    try {
        const GithubService service(m_container);
        auto syncing = service.syncRepositories(host, username, page, m_integrationID);
        next = co_await syncing;
    } catch (const std::exception& error) {
        failure = ErrorText::describe(error);
    }
    if (!self)
        co_return;
    // The stored page has reached the main context by now; list it before judging emptiness.
    self->rebuild();
    // m_nextPage takes whatever this sync returned, so a refresh restarts paging from the answer
    // to page 1. A failure leaves it alone: if page 3 fails while rows are listed, the status goes
    // back to ready, the error is not shown and "Load more" asks for page 3 again.
    if (!failure) {
        self->m_nextPage = next;
        self->setStatus(Status::ready);
    } else if (self->m_listed.isEmpty()) {
        self->setStatus(Status::failure, *failure);
    } else {
        self->setStatus(Status::ready);
    }
    // Sent after the last setStatus(), so a listener finds the rows and the status up to date.
    Q_EMIT self->synced();
}
