/*
 * Turns a stored or freshly captured cookie header into account identities and organization
 * choices. The public asynchronous methods start static coroutines that own a copy of the session,
 * and these build on each other: authenticating and choosingOrganization both go through
 * listingOrganizations, which filters the list and throws when the answer is empty. Each request
 * gets its URL and headers from url() and headers() by way of get().
 */
#include "usage/ClaudeWebSession.h"

#include "support/Keychain.h"
#include "support/Log.h"
#include "usage/AgentUsageWeb.h"

#include <QSet>

ClaudeWebSession::ClaudeWebSession(QString cookieHeader) : m_cookieHeader(std::move(cookieHeader)) {}

QCoro::Task<std::optional<ClaudeWebSession>> ClaudeWebSession::stored(QString keychainAccount) {
    Z_TRACE();
    auto reading = AgentUsageWeb::storedCookies(std::move(keychainAccount));
    const std::optional<QString> cookies = co_await std::move(reading);
    if (!cookies)
        co_return std::nullopt;
    co_return ClaudeWebSession(*cookies);
}

QString ClaudeWebSession::keychainAccount(const QString& accountKey) {
    Z_TRACE();
    return AgentUsageAccountIdentity::makeIdentifier(AgentType::claude, accountKey);
}

void ClaudeWebSession::store(const QString& keychainAccount) const {
    Z_TRACE();
    Keychain::setAgentUsageWebCookies(m_cookieHeader, keychainAccount);
}

// This is no coroutine itself: the session is copied into the parameter of the static one, which
// lives in the coroutine's own frame. A member coroutine would keep only the this pointer, which
// dangles once a temporary session is gone.
QCoro::Task<QList<AgentUsageAccountIdentity>> ClaudeWebSession::authenticate() const {
    Z_TRACE();
    return authenticating(*this);
}

QCoro::Task<QList<ClaudeWebOrganizationPayload>> ClaudeWebSession::organizations() const {
    Z_TRACE();
    return listingOrganizations(*this);
}

QCoro::Task<ClaudeWebOrganizationPayload> ClaudeWebSession::organization() const {
    Z_TRACE();
    return choosingOrganization(*this);
}

QUrl ClaudeWebSession::url(const QStringList& segments) {
    return AgentUsageWeb::apiUrl(AgentUsageWeb::claudeHost(), segments);
}

AgentUsageHTTP::Headers ClaudeWebSession::headers() const {
    return {{"Cookie", m_cookieHeader.toUtf8()}, {"User-Agent", AgentUsageWeb::browserUserAgent}};
}

QCoro::Task<QList<AgentUsageAccountIdentity>> ClaudeWebSession::authenticating(ClaudeWebSession session) {
    auto accountRequest =
        session.get<ClaudeWebAccountPayload>({QStringLiteral("account")}, &ClaudeWebAccountPayload::read);
    const ClaudeWebAccountPayload account = co_await std::move(accountRequest);
    // Either an email address or a uuid is enough; only when both are missing or empty does the
    // answer count as signed out.
    if (account.emailAddress.value_or(QString()).isEmpty() && account.uuid.value_or(QString()).isEmpty())
        throw AgentUsageError::notSignedIn(QLatin1String(agent));
    auto organizationsRequest = listingOrganizations(session);
    const QList<ClaudeWebOrganizationPayload> organizations = co_await std::move(organizationsRequest);
    QList<AgentUsageAccountIdentity> identities;
    // An organization without a name is labelled with its uuid. The account's uuid and email
    // address repeat in each identity, so the organization's uuid is what tells them apart.
    for (const ClaudeWebOrganizationPayload& organization : organizations)
        identities.append(AgentUsageAccountIdentity(account.uuid, organization.uuid,
                                                    organization.name.value_or(organization.uuid),
                                                    account.emailAddress));
    co_return identities;
}

QCoro::Task<QList<ClaudeWebOrganizationPayload>>
ClaudeWebSession::listingOrganizations(ClaudeWebSession session) {
    auto request = session.get<QList<ClaudeWebOrganizationPayload>>({QStringLiteral("organizations")},
                                                                    &ClaudeWebOrganizationPayload::readList);
    const QList<ClaudeWebOrganizationPayload> organizations = co_await std::move(request);
    if (organizations.isEmpty())
        throw AgentUsageError::notSignedIn(QLatin1String(agent));
    const QSet<QString> apiOnly{QStringLiteral("api")};
    QList<ClaudeWebOrganizationPayload> usable;
    for (const ClaudeWebOrganizationPayload& organization : organizations) {
        const QSet<QString> capabilities = organization.capabilitySet();
        // The set must be exactly {"api"} to be dropped: {"api", "chat"} stays, and so does an
        // organization that lists no capabilities.
        if (capabilities.isEmpty() || capabilities != apiOnly)
            usable.append(organization);
    }
    // Falling back to the full list keeps the result non-empty, which choosingOrganization relies
    // on.
    co_return usable.isEmpty() ? organizations : usable;
}

QCoro::Task<ClaudeWebOrganizationPayload> ClaudeWebSession::choosingOrganization(ClaudeWebSession session) {
    auto request = listingOrganizations(session);
    const QList<ClaudeWebOrganizationPayload> organizations = co_await std::move(request);
    for (const ClaudeWebOrganizationPayload& organization : organizations) {
        // With {"api", "other"} listed before {"chat"}, both pass the filter and the second is
        // chosen.
        if (organization.capabilitySet().contains(QStringLiteral("chat")))
            co_return organization;
    }
    // first() needs a non-empty list; listingOrganizations has thrown already if there was none.
    co_return organizations.first();
}
