/*
 * Edits a pending copy of a pull-request filter and derives from it what the sheet shows. A tap
 * passes a row id to select, which changes the pending filter, rebuilds the selection from it and
 * emits changed; views then read chips, rows and emptyState again. The facet in front decides
 * which rows and which selection are derived, so it must be set before the selection is synced.
 * The repository list is handed in from outside: refresh only has the service sync the store and
 * records whether that worked.
 */
#include "panes/GithubContentFilterSheet.h"

#include "integrations/GithubService.h"
#include "model/GithubRepository.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "panes/PinnedViewPin.h"
#include "support/ErrorText.h"
#include "support/Log.h"
#include "support/RelativeDate.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace {

// Joins the raw names of facet and option with a dot, the form that select takes apart again.
template <typename T> QString rowID(GithubFilterFacet facet, T option) {
    return GithubFilterFacets::rawValue(facet) + QLatin1Char('.') + GithubFilterOptions::rawValue(option);
}

// The part before the dot must equal the raw value of the repository facet, since select compares
// against that and not against this constant.
const QString repositoryPrefix = QStringLiteral("repository.");

} // namespace

GithubContentFilterSheet::GithubContentFilterSheet(GithubIntegrationSelectedContent content,
                                                   GithubContentFilter filter, QObject* parent)
    : QObject(parent), m_content(content), m_pending(std::move(filter)) {
    // The facet already has its default, repository, from the class, so the first selection is
    // made of the filter's repository names.
    Z_TRACE();
    m_selectedRows = selectedRowIDs();
}

// Copies the fields into plain values, so the list doesn't depend on the model objects afterwards.
// An id that finds no integration gives an empty list, the same as an account without
// repositories.
QList<GithubContentFilterSheet::Repository>
GithubContentFilterSheet::repositories(ModelContext& context, const PersistentIdentifier& integrationID) {
    QList<Repository> result;
    auto* integration = context.object<GithubIntegration>(integrationID);
    if (!integration)
        return result;
    for (const GithubRepository* repository : integration->repositories())
        result.append({repository->name(), repository->fullName(), repository->owner(),
                       repository->isPrivate(), repository->pushedAt()});
    std::stable_sort(result.begin(), result.end(), [](const Repository& a, const Repository& b) {
        // A date goes before no date. Past this test both have one or both lack one, so checking a
        // alone is enough before reading b. Pushed on 1 May, never and 3 May sort to 3 May, 1 May,
        // never; ties keep the integration's order.
        if (a.pushedAt.has_value() != b.pushedAt.has_value())
            return a.pushedAt.has_value();
        return a.pushedAt && *a.pushedAt > *b.pushedAt;
    });
    return result;
}

void GithubContentFilterSheet::setFacet(GithubFilterFacet facet) {
    if (facet == m_facet)
        return;
    Z_TRACE();
    m_facet = facet;
    // The search belonged to the rows of the facet just left and would hide rows of the new one.
    m_searchText.clear();
    // Must follow the change of m_facet, because the selected ids are built for the facet in
    // front.
    syncSelection();
    Q_EMIT changed();
}

// The selection stays as it is: it comes from the pending filter, so a chosen row remains selected
// while the search hides it.
void GithubContentFilterSheet::setSearchText(const QString& text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT changed();
}

void GithubContentFilterSheet::setSelectedRows(const QSet<QString>& rows) {
    m_selectedRows = rows;
    syncSelection();
    // Emitted even when the selection ends up as it was, since the list that made its own
    // selection has to be told to show the pending one again.
    Q_EMIT changed();
}

// Pending choices are not checked against the new list; a chosen repository that is missing from
// it stays chosen. An equal list emits nothing.
void GithubContentFilterSheet::setCachedRepositories(QList<Repository> repositories) {
    if (repositories == m_repositories)
        return;
    m_repositories = std::move(repositories);
    Q_EMIT changed();
}

QList<GithubContentFilterSheet::Chip> GithubContentFilterSheet::chips() const {
    QList<Chip> chips;
    for (GithubFilterFacet facet : GithubFilterFacets::available(m_content))
        chips.append({facet, GithubFilterFacets::title(facet), currentTitle(facet), facet == m_facet});
    return chips;
}

// For repositories the text depends on the count: none reads "All", one gives its full name, three
// give "3 repositories". The other facets hold exactly one option and use its title.
QString GithubContentFilterSheet::currentTitle(GithubFilterFacet facet) const {
    switch (facet) {
    case GithubFilterFacet::repository: {
        const qsizetype count = m_pending.repositoryFullNames.size();
        if (count == 0)
            return QStringLiteral("All");
        if (count == 1)
            return *m_pending.repositoryFullNames.cbegin();
        return QString::number(count) + QStringLiteral(" repositories");
    }
    case GithubFilterFacet::involvement:
        return GithubFilterOptions::title(m_pending.involvement);
    case GithubFilterFacet::state:
        return GithubFilterOptions::title(m_pending.state);
    case GithubFilterFacet::review:
        return GithubFilterOptions::title(m_pending.review);
    case GithubFilterFacet::checks:
        return GithubFilterOptions::title(m_pending.checks);
    case GithubFilterFacet::draft:
        return GithubFilterOptions::title(m_pending.draft);
    }
    return {};
}

// Turns options of one enum type into rows that no longer carry the type; only the id still tells
// which option a row stands for. The search looks at the title, ignoring case, and an empty search
// keeps every option.
template <typename T>
QList<GithubContentFilterSheet::Row> GithubContentFilterSheet::erased(GithubFilterFacet facet,
                                                                      const std::vector<T>& options) const {
    QList<Row> rows;
    for (T option : options) {
        const QString title = GithubFilterOptions::title(option);
        if (!m_searchText.isEmpty() && !title.contains(m_searchText, Qt::CaseInsensitive))
            continue;
        rows.append({rowID(facet, option), title, std::nullopt, GithubFilterOptions::systemImage(option),
                     std::nullopt});
    }
    return rows;
}

QList<GithubContentFilterSheet::Row> GithubContentFilterSheet::rows(const QDateTime& now) const {
    switch (m_facet) {
    case GithubFilterFacet::repository: {
        QList<Row> rows;
        for (const Repository& repository : m_repositories) {
            // Searches the full name while the row's title shows the short one, so "octo" finds
            // "octo/hello" by its owner.
            if (!m_searchText.isEmpty() && !repository.fullName.contains(m_searchText, Qt::CaseInsensitive))
                continue;
            rows.append(
                {repositoryPrefix + repository.fullName, repository.name, repository.owner,
                 repository.isPrivate ? QStringLiteral("lock.fill") : QStringLiteral("book.closed.fill"),
                 repository.pushedAt ? std::optional(RelativeDate::text(*repository.pushedAt, now))
                                     : std::nullopt});
        }
        return rows;
    }
    case GithubFilterFacet::involvement: {
        // Which involvements are offered depends on the pending filter, so they are asked for on
        // each call; the other option facets list all their values.
        const QList<GithubFilterInvolvement> available = m_pending.availableInvolvements();
        return erased(GithubFilterFacet::involvement,
                      std::vector<GithubFilterInvolvement>(available.begin(), available.end()));
    }
    case GithubFilterFacet::state:
        return erased(GithubFilterFacet::state, GithubFilterOptions::all<GithubFilterState>());
    case GithubFilterFacet::review:
        return erased(GithubFilterFacet::review, GithubFilterOptions::all<GithubFilterReview>());
    case GithubFilterFacet::checks:
        return erased(GithubFilterFacet::checks, GithubFilterOptions::all<GithubFilterChecks>());
    case GithubFilterFacet::draft:
        return erased(GithubFilterFacet::draft, GithubFilterOptions::all<GithubFilterDraft>());
    }
    return {};
}

// Derives the selection from the pending filter alone. The repository facet gives one id per
// chosen name, possibly none, such as "repository.octo/hello"; each other facet gives exactly one.
QSet<QString> GithubContentFilterSheet::selectedRowIDs() const {
    switch (m_facet) {
    case GithubFilterFacet::repository: {
        QSet<QString> ids;
        for (const QString& name : m_pending.repositoryFullNames)
            ids.insert(repositoryPrefix + name);
        return ids;
    }
    case GithubFilterFacet::involvement:
        return {rowID(m_facet, m_pending.involvement)};
    case GithubFilterFacet::state:
        return {rowID(m_facet, m_pending.state)};
    case GithubFilterFacet::review:
        return {rowID(m_facet, m_pending.review)};
    case GithubFilterFacet::checks:
        return {rowID(m_facet, m_pending.checks)};
    case GithubFilterFacet::draft:
        return {rowID(m_facet, m_pending.draft)};
    }
    return {};
}

// The order of the tests matters. A search without matches is reported as such even when no
// repositories are cached, and only an empty repository facet without a search gets as far as the
// refresh outcome.
GithubContentFilterSheet::EmptyState GithubContentFilterSheet::emptyState() const {
    if (!rows().isEmpty())
        return EmptyState::none;
    if (!m_searchText.isEmpty())
        return EmptyState::noResults;
    if (!isRepositoryCacheEmpty())
        return EmptyState::none;
    // Asked before m_refreshed, which stays true once a refresh has succeeded; a later failure
    // with nothing cached must still show.
    if (m_loadError)
        return EmptyState::failed;
    return m_refreshed ? EmptyState::noRepositories : EmptyState::loading;
}

// Brings the selection in line with the pending filter without a signal; the callers emit changed
// once their whole change is done.
void GithubContentFilterSheet::syncSelection() {
    const QSet<QString> wanted = selectedRowIDs();
    if (wanted != m_selectedRows)
        m_selectedRows = wanted;
}

void GithubContentFilterSheet::select(const QString& id) {
    Z_TRACE_D(id);
    // Splits at the first dot only, because repository names may contain dots:
    // "repository.octo/hello.js" gives "repository" and "octo/hello.js".
    const qsizetype dot = id.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return;
    const QString facet = id.left(dot);
    const QString value = id.mid(dot + 1);
    if (facet == GithubFilterFacets::rawValue(GithubFilterFacet::repository)) {
        QSet<QString> names = m_pending.repositoryFullNames;
        // Toggles the name: remove answers false when it wasn't chosen, and then it is added.
        if (!names.remove(value))
            names.insert(value);
        setRepositories(names);
        // setRepositories has already synced and emitted, so going on would signal twice.
        return;
    }
    if (facet == GithubFilterFacets::rawValue(GithubFilterFacet::involvement)) {
        // An unknown raw value gives no option and leaves the earlier choice in place; the same
        // holds for the facets below.
        if (auto option = GithubFilterOptions::fromRaw<GithubFilterInvolvement>(value))
            m_pending.involvement = *option;
    } else if (facet == GithubFilterFacets::rawValue(GithubFilterFacet::state)) {
        if (auto option = GithubFilterOptions::fromRaw<GithubFilterState>(value))
            m_pending.state = *option;
    } else if (facet == GithubFilterFacets::rawValue(GithubFilterFacet::review)) {
        if (auto option = GithubFilterOptions::fromRaw<GithubFilterReview>(value))
            m_pending.review = *option;
    } else if (facet == GithubFilterFacets::rawValue(GithubFilterFacet::checks)) {
        if (auto option = GithubFilterOptions::fromRaw<GithubFilterChecks>(value))
            m_pending.checks = *option;
    } else if (facet == GithubFilterFacets::rawValue(GithubFilterFacet::draft)) {
        if (auto option = GithubFilterOptions::fromRaw<GithubFilterDraft>(value))
            m_pending.draft = *option;
    }
    syncSelection();
    Q_EMIT changed();
}

void GithubContentFilterSheet::setRepositories(const QSet<QString>& fullNames) {
    // Applies on each non-empty change, not just the first. With "involved" and no repository,
    // choosing octo/hello gives "anyone"; unchoosing it empties the set and gives "involved"
    // again. Other involvements are kept either way.
    if (!fullNames.isEmpty() && m_pending.involvement == GithubFilterInvolvement::involved)
        m_pending.involvement = GithubFilterInvolvement::anyone;
    if (fullNames.isEmpty() && m_pending.involvement == GithubFilterInvolvement::anyone)
        m_pending.involvement = GithubFilterInvolvement::involved;
    m_pending.repositoryFullNames = fullNames;
    syncSelection();
    Q_EMIT changed();
}

// The facet in front and the search text are kept; just the choices go back to their defaults.
void GithubContentFilterSheet::reset() {
    Z_TRACE();
    m_pending = GithubContentFilter();
    syncSelection();
    Q_EMIT changed();
}

QCoro::Task<> GithubContentFilterSheet::refresh(std::shared_ptr<Persistence> container, QString host,
                                                QString username, PersistentIdentifier integrationID) {
    Z_TRACE();
    // The sheet may be destroyed while the sync is awaited, so self is checked before any member
    // is touched. The arguments are taken by value and live on in the coroutine.
    QPointer self(this);
    GithubService service(container);
    try {
        auto syncing = service.syncRepositories(host, username, 1, integrationID);
        co_await std::move(syncing);
        if (!self)
            co_return;
        m_loadError.reset();
        m_refreshed = true;
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        Z_LOG_ERROR(QStringLiteral("refresh failed: ") + ErrorText::describe(error));
        // The list follows the store; what it holds now decides whether the failure shows.
        bool empty = true;
        // Reading the store can throw as well; empty then stays true and the sync error is shown
        // rather than lost.
        try {
            empty = repositories(container->mainContext(), integrationID).isEmpty();
        } catch (const std::exception&) {
        }
        m_loadError = empty ? std::optional(ErrorText::describe(error)) : std::nullopt;
    }
    Q_EMIT changed();
}

// Works on the filter it is given, not on the pending one, and needs no sheet.
void GithubContentFilterSheet::pin(std::shared_ptr<Persistence> container, PersistentIdentifier integrationID,
                                   GithubContentFilter filter) {
    Z_TRACE_FREE();
    PinnedViewPin::start(std::move(container),
                         PinnedItemSpec::githubPulls(std::move(integrationID), std::move(filter)));
}
