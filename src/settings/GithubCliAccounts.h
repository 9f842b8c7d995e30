#pragma once

// The GitHub accounts the GitHub command-line tool is signed in with, as its
// "auth status --json hosts -t" prints them, and which of them the add sheet
// offers: those not configured yet (host and login compared exactly).

#include "integrations/GithubAccount.h"

#include <QByteArray>
#include <QList>
#include <QSet>

class ModelContext;

namespace GithubCliAccounts {

// The command line the login shell runs.
QString command();
// Every entry of every host, in the tool's order within a host. Output that
// is not that JSON, or an entry lacking "host", "login" or "active", throws
// DecodeError.
QList<GithubAccount> decode(const QByteArray& output);
// "<host text>/<username>" of each configured GitHub account. Throws StoreError.
QSet<QString> configuredKeys(ModelContext& context);
// `detected` without the accounts in `configured`.
QList<GithubAccount> visible(const QList<GithubAccount>& detected, const QSet<QString>& configured);

} // namespace GithubCliAccounts
