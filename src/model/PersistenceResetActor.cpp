#include "model/PersistenceResetActor.h"

#include "model/Agent.h"
#include "model/Integration.h"
#include "model/Project.h"
#include "support/GithubHost.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "support/OffThread.h"

namespace {

struct Credential {
    enum class Kind { github, linear } kind;
    QString first;  // host text or workspace key
    QString second; // user name or e-mail
};

template <typename T> void deleteAll(ModelContext& context) {
    Z_TRACE_FREE();
    for (T* row : context.fetch<T>())
        context.remove(row);
}

// A failure is logged and the next credential tried; once the keyring has
// not answered in time, the rest are left (each would wait as long).
void removeCredentials(const std::vector<Credential>& credentials) {
    for (const Credential& credential : credentials) {
        try {
            if (credential.kind == Credential::Kind::github)
                Keychain::removeGithubToken(credential.first, credential.second);
            else
                Keychain::removeLinearAPIKey(credential.first, credential.second);
        } catch (const std::exception& error) {
            Z_LOG_ERROR_CAT(QStringLiteral("Persistence"),
                            QStringLiteral("could not remove a credential of ") + credential.first +
                                QStringLiteral(": ") + QString::fromUtf8(error.what()));
            const auto* keychain = dynamic_cast<const KeychainError*>(&error);
            if (keychain && keychain->reason() == KeychainError::Reason::TimedOut)
                return;
        }
    }
}

} // namespace

PersistenceResetActor::PersistenceResetActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("PersistenceResetActor")) {
    Z_TRACE();
}

QCoro::Task<> PersistenceResetActor::resetEverything() {
    Z_TRACE();
    // The credentials are collected and the rows deleted in one transaction;
    // the keychain items go only once the deletion is saved, so a failed
    // reset leaves no integration without its credentials.
    auto work = [](ModelContext& context) {
        std::vector<Credential> found;
        for (Integration* integration : context.fetch<Integration>()) {
            if (auto* github = dynamic_cast<GithubIntegration*>(integration)) {
                found.push_back(
                    {Credential::Kind::github, GithubHost::text(github->host()), github->username()});
            } else if (auto* linear = dynamic_cast<LinearIntegration*>(integration)) {
                found.push_back({Credential::Kind::linear, linear->workspaceUrlKey(), linear->userEmail()});
            }
        }
        deleteAll<Project>(context);
        deleteAll<Integration>(context);
        deleteAll<GithubPullDetailCache>(context);
        deleteAll<Agent>(context);
        return found;
    };
    const std::vector<Credential> credentials = co_await perform(std::move(work));
    // The caller resumes here on its own thread (the GUI thread for the
    // settings): the keyring is asked on a worker thread.
    auto removing = Awaiters::offThread([credentials] { removeCredentials(credentials); });
    co_await std::move(removing);
    Z_LOG_NOTICE_CAT(QStringLiteral("Persistence"), QStringLiteral("full reset"));
}
