/*
 * Carries one cached repository between GitHub's payload, the store's row and memory. A row starts
 * from a payload or an account, and later payloads refresh it through update. Reading and writing
 * go by column name, then pass to IntegrationContent for its part of the row.
 */
#include "model/GithubRepository.h"

#include "model/Integration.h"
#include "model/ModelContext.h"
#include "support/Log.h"
#include "support/TextTrim.h"

const EntityInfo& GithubRepository::entityInfo() {
    static const EntityInfo info{QStringLiteral("GithubRepository"), "github_repositories", nullptr,
                                 &GithubRepository::makeEmpty};
    return info;
}

GithubRepository::GithubRepository(const GithubRepositoryPayload& repository) {
    Z_TRACE();
    m_repositoryID = repository.id;
    m_name = repository.name;
    m_fullName = repository.fullName;
    m_isPrivate = repository.isPrivate;
    m_pushedAt = repository.pushedAt;
}

GithubRepository::GithubRepository(GithubIntegration* integration) {
    Z_TRACE();
    setIntegrationBase(integration);
}

GithubIntegration* GithubRepository::integration() const {
    // Null when the content hangs on an account of another kind.
    return dynamic_cast<GithubIntegration*>(IntegrationContent::integration());
}

void GithubRepository::setIntegration(GithubIntegration* integration) {
    Z_TRACE();
    setIntegrationBase(integration);
}

std::optional<QString> GithubRepository::owner() const {
    // One split at most, empty pieces dropped: "a//b" is "a" and "/b",
    // "/a" and "a/" are one piece.
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_fullName.size() && pieces.isEmpty(); ++i) {
        if (m_fullName.at(i) != QLatin1Char('/'))
            continue;
        // A slash at the very start of a piece adds nothing and just moves the start on. For
        // "octo/app" the slash at 4 gives "octo", the loop ends, and "app" is the rest.
        if (i > start)
            pieces << m_fullName.mid(start, i - start);
        start = i + 1;
    }
    if (start < m_fullName.size())
        pieces << m_fullName.mid(start);
    if (pieces.size() != 2)
        return std::nullopt;
    return pieces.first();
}

bool GithubRepository::update(const GithubRepositoryPayload& repository) {
    Z_TRACE();
    bool changed = false;
    // The non-short-circuiting |= matters: with || the first changed field would keep the later
    // ones from being assigned.
    changed |= assign(m_name, repository.name);
    changed |= assign(m_fullName, repository.fullName);
    changed |= assign(m_isPrivate, repository.isPrivate);
    changed |= assign(m_pushedAt, repository.pushedAt);
    return changed;
}

void GithubRepository::read(const Row& row) {
    m_repositoryID = row.integer("repository_id");
    // A NULL name or full name is read as empty text.
    m_name = TextTrim::clippedUtf8(row.optionalUtf8("name").value_or(std::string_view()));
    m_fullName = TextTrim::clippedUtf8(row.optionalUtf8("full_name").value_or(std::string_view()));
    m_isPrivate = row.boolean("is_private");
    m_pushedAt = row.optionalDate("pushed_at");
    IntegrationContent::read(row);
}

void GithubRepository::write(RowWriter& w) const {
    w.set("repository_id", m_repositoryID);
    w.set("name", m_name);
    w.set("full_name", m_fullName);
    w.set("is_private", m_isPrivate);
    w.set("pushed_at", m_pushedAt);
    IntegrationContent::write(w);
}

std::vector<GithubRepository*> GithubRepository::ofAccountByPush(ModelContext& context,
                                                                 const PersistentIdentifier& integration) {
    Z_TRACE_FREE();
    // "pushed_at IS NULL" sorts false before true, which puts never-pushed repositories last; the
    // id settles equal dates.
    return context.fetch<GithubRepository>({QStringLiteral("integration_id = ?"),
                                            {integration.id},
                                            QStringLiteral("pushed_at IS NULL, pushed_at DESC, id")});
}
