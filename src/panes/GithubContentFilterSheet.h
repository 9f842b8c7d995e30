#pragma once

// The rules of the pull-request filter sheet, apart from its widgets: a
// pending copy of the pane's filter edited facet by facet, the chips that
// name each facet's choice, the rows of the facet in front (searched), which
// rows show as selected, and what the list shows when it has no rows.
//
//   GithubContentFilterSheet sheet(GithubIntegrationSelectedContent::pulls, paneFilter);
//   sheet.setCachedRepositories(GithubContentFilterSheet::repositories(context, account));
//   sheet.select(QStringLiteral("repository.octo/hello"));  // widens "Involving me" to "Anyone"
//   paneFilter = sheet.pending();                          // on Done
//
// Only a row's select changes the pending filter; the selection a list makes
// by itself is put back to the pending choices at once.

#include "model/GithubContentFilter.h"
#include "model/GithubFilterFacet.h"
#include "model/GithubIntegrationSelectedContent.h"
#include "support/PersistentIdentifier.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class ModelContext;
class Persistence;

class GithubContentFilterSheet : public QObject {
    Q_OBJECT
public:
    // A cached repository as the sheet lists it.
    struct Repository {
        QString name;
        QString fullName;
        std::optional<QString> owner;
        bool isPrivate = false;
        std::optional<QDateTime> pushedAt;
        friend bool operator==(const Repository&, const Repository&) = default;
    };

    struct Row {
        QString id; // "repository.<full name>", "<facet>.<option>"
        QString title;
        std::optional<QString> subtitle;
        QString systemImage;
        std::optional<QString> detail;
        friend bool operator==(const Row&, const Row&) = default;
    };

    struct Chip {
        GithubFilterFacet facet;
        QString title; // "Repository", "Scope", …
        QString value; // the facet's choice in `pending`
        bool isCurrent;
        friend bool operator==(const Chip&, const Chip&) = default;
    };

    // What an empty list shows.
    enum class EmptyState {
        none,           // the list has rows, or the repository cache has some and none matched no search
        noResults,      // a search matched nothing: "No Results for “…”"
        loading,        // "Loading repositories…"
        noRepositories, // the refresh succeeded and the account has none
        failed,         // "Couldn’t load repositories" with loadError
    };

    GithubContentFilterSheet(GithubIntegrationSelectedContent content, GithubContentFilter filter,
                             QObject* parent = nullptr);

    // The account's cached repositories, most recently pushed first (none pushed last).
    static QList<Repository> repositories(ModelContext& context, const PersistentIdentifier& integrationID);

    GithubIntegrationSelectedContent content() const { return m_content; }
    const GithubContentFilter& pending() const { return m_pending; }
    GithubFilterFacet facet() const { return m_facet; }
    const QSet<QString>& selectedRows() const { return m_selectedRows; }
    const QString& searchText() const { return m_searchText; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    const QList<Repository>& cachedRepositories() const { return m_repositories; }

    // Brings a facet to the front; the search is emptied.
    void setFacet(GithubFilterFacet facet);
    void setSearchText(const QString& text);
    // A selection the list made; replaced at once by the pending choices.
    void setSelectedRows(const QSet<QString>& rows);
    void setCachedRepositories(QList<Repository> repositories);

    QList<Chip> chips() const;
    QString currentTitle(GithubFilterFacet facet) const;
    // The rows of the facet in front, searched; repository dates relative to `now`.
    QList<Row> rows(const QDateTime& now = QDateTime::currentDateTime()) const;
    QSet<QString> selectedRowIDs() const;
    bool isRepositoryCacheEmpty() const {
        return m_facet == GithubFilterFacet::repository && m_repositories.isEmpty();
    }
    EmptyState emptyState() const;

    // What a tap on the row `id` does; unknown identifiers do nothing.
    void select(const QString& id);
    // Replaces the chosen repositories; the first widens "Involving me" to
    // "Anyone", removing the last narrows it back.
    void setRepositories(const QSet<QString>& fullNames);
    // The default filter, in the sheet only.
    void reset();

    // Refreshes the first page of the account's repositories; a failure shows
    // only while nothing is cached.
    QCoro::Task<> refresh(std::shared_ptr<Persistence> container, QString host, QString username,
                          PersistentIdentifier integrationID);
    // Pins `filter` at the top of the sidebar's pinned views, off the main
    // thread; returns at once and only logs a failure.
    static void pin(std::shared_ptr<Persistence> container, PersistentIdentifier integrationID,
                    GithubContentFilter filter);

Q_SIGNALS:
    void changed();

private:
    void syncSelection();
    template <typename T> QList<Row> erased(GithubFilterFacet facet, const std::vector<T>& options) const;

    GithubIntegrationSelectedContent m_content;
    GithubContentFilter m_pending;
    GithubFilterFacet m_facet = GithubFilterFacet::repository;
    QSet<QString> m_selectedRows;
    std::optional<QString> m_loadError;
    QString m_searchText;
    QList<Repository> m_repositories;
    bool m_refreshed = false;
};
