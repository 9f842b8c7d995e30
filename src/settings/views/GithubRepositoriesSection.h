#pragma once

// The "Repositories" section of a GitHub account page: the account's cached
// repositories, most recently pushed first, followed live from the store.
// Each time the section comes on screen page 1 is fetched again (through the
// GitHub sync service, which stores it); "Load more" fetches the next page
// GitHub announced. A failure shows in red only while nothing is cached.

#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class ErrorCaption;
class Persistence;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class SettingsSection;

class GithubRepositoriesSection : public QWidget {
    Q_OBJECT
public:
    enum class Status { failure, loading, ready, loadingMore };

    GithubRepositoriesSection(std::shared_ptr<Persistence> container, PersistentIdentifier integrationID,
                              QWidget* parent = nullptr);

    Status status() const { return m_status; }
    std::optional<int> nextPage() const { return m_nextPage; }
    // The full names listed, in order.
    QStringList listed() const;

    QCoro::Task<> refresh();
    QCoro::Task<> loadMore();

Q_SIGNALS:
    // For tests: a sync has ended and its outcome shows.
    void synced();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> sync(int page);
    void setStatus(Status status, const QString& message = {});
    void rebuild();

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_integrationID;
    Status m_status = Status::loading;
    QString m_message;
    std::optional<int> m_nextPage;
    QStringList m_listed;
    bool m_rebuildPending = false;
    SettingsSection* m_section = nullptr;
    QVBoxLayout* m_rows = nullptr;
};
