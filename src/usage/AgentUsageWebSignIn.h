#pragma once

// What the web sign-in window needs to add a ChatGPT, Claude or Cursor usage
// account: the page to open, the domain whose cookies it captures, the user
// agent to present, how a captured cookie header becomes identities, and how
// the header is kept (the keychain item "<kind>/<account key>").
//
//   const auto signIn = AgentUsageAccountOptions::webSignIn(AgentUsageAccountOption::claudeWeb);
//   const auto identities = co_await signIn->authenticate(header);
//   signIn->store(header, identities.first().accountKey());

#include "model/AgentType.h"
#include "usage/AgentUsageAccountIdentity.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>

struct AgentUsageWebSignIn {
    QString title;
    QUrl url;
    QString cookieDomain; // a host name, no scheme or path
    QString userAgent;
    // The identities the header signs in, in the session's order; throws what
    // the web session throws (AgentUsageError such as notSignedIn).
    std::function<QCoro::Task<QList<AgentUsageAccountIdentity>>(QString cookieHeader)> authenticate;
    // Writes or replaces the keychain item of the account with that key;
    // throws KeychainError. Blocks on the keyring (up to Keychain::timeout):
    // callers run it off the GUI thread.
    std::function<void(const QString& cookieHeader, const QString& accountKey)> store;

    // The definition of a web usage source; none for the others.
    static std::optional<AgentUsageWebSignIn> make(AgentType type);
};
