/*
 * Offers the ways of adding a usage account and stores what the user picks. A click goes to start,
 * which either reads the CLI's sign-in or opens the web sign-in sheet; both paths end in
 * keepAndAdd. There a web session is written to the keychain first and the account second, and a
 * failed second step undoes the first. The storing coroutines are free functions that own copies
 * of their arguments, so they finish even when the section is destroyed meanwhile.
 */
#include "settings/views/SettingsAddAgentUsageAccountSection.h"

#include "model/AgentUsageAccountModelActor.h"
#include "settings/views/AgentUsageWebSignInSheet.h"
#include "settings/views/SettingsRow.h"
#include "support/ErrorText.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "support/OffThread.h"
#include "usage/CodexOAuthCredentials.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString settingsCategory = QStringLiteral("Settings");

// Runs to its end whether the section stays or not: it keeps what it needs.
QCoro::Task<> keepAndAdd(std::shared_ptr<Persistence> container, AgentUsageAccountOption option,
                         std::optional<AgentUsageAccountIdentity> identity,
                         std::optional<QString> cookieHeader) {
    Z_TRACE_FREE();
    // Without an identity the account is stored under an empty key and without a workspace label.
    const QString accountKey = identity ? identity->accountKey() : QString();
    const AgentType type = AgentUsageAccountOptions::agentType(option);
    std::optional<QString> keychainAccount;
    // What the keychain held under that name before: put back should the
    // account not be stored, so no session is kept that no account names.
    std::optional<QString> replaced;
    const std::optional<AgentUsageWebSignIn> signIn = AgentUsageAccountOptions::webSignIn(option);
    // Both are needed: an option without a web sign-in, such as the CLI's, or a call without a
    // header leaves the keychain alone and keychainAccount empty.
    if (signIn && cookieHeader) {
        keychainAccount = AgentUsageAccountIdentity::makeIdentifier(type, accountKey);
        try {
            // The keyring may hang: it is asked on a worker thread.
            auto keeping = Awaiters::offThread(
                [account = *keychainAccount, store = signIn->store, header = *cookieHeader, accountKey] {
                    // Read before store overwrites the entry, as the old value could not be
                    // recovered afterwards.
                    std::optional<QString> before = Keychain::agentUsageWebCookies(account);
                    store(header, accountKey);
                    return before;
                });
            replaced = co_await std::move(keeping);
        } catch (...) {
            Z_LOG_ERROR_CAT(settingsCategory, QStringLiteral("keeping the ") +
                                                  AgentUsageAccountOptions::title(option) +
                                                  QStringLiteral(" session failed: ") +
                                                  ErrorText::describe(std::current_exception()));
            // Without a kept session no account is stored, so the web account never exists without
            // its cookies.
            co_return;
        }
    }
    try {
        AgentUsageAccountModelActor accounts(container);
        auto adding = accounts.add(type, AgentUsageAccountOptions::source(option), accountKey,
                                   keychainAccount, identity ? identity->workspaceLabel() : std::nullopt);
        co_await std::move(adding);
        // Success ends here; what follows runs only after a failed add.
        co_return;
    } catch (...) {
        Z_LOG_ERROR_CAT(settingsCategory, QStringLiteral("adding a usage account failed: ") +
                                              ErrorText::describe(std::current_exception()));
    }
    // No keychain entry was written, so there is nothing to take back.
    if (!keychainAccount)
        co_return;
    try {
        // The undo stands after the handler and not in it because C++ does not allow co_await
        // inside a catch block. An entry that existed before gets its old header back; one that
        // did not exist is removed.
        auto restoring = Awaiters::offThread([replaced, account = *keychainAccount] {
            if (replaced)
                Keychain::setAgentUsageWebCookies(*replaced, account);
            else
                Keychain::removeAgentUsageWebCookies(account);
        });
        co_await std::move(restoring);
    } catch (...) {
        Z_LOG_ERROR_CAT(settingsCategory, QStringLiteral("taking back the session of ") + *keychainAccount +
                                              QStringLiteral(" failed: ") +
                                              ErrorText::describe(std::current_exception()));
    }
}

// One after the other, so the accounts are listed in the order they were picked.
QCoro::Task<> keepAndAddInTurn(std::shared_ptr<Persistence> container, AgentUsageAccountOption option,
                               QList<AgentUsageAccountIdentity> identities, QString cookieHeader) {
    // Each add is awaited before the next starts. keepAndAdd handles its own failures, so with
    // three identities a failed second one still lets the third be added. The parameters are taken
    // by value because they must outlive the caller across the suspensions.
    for (const AgentUsageAccountIdentity& identity : identities) {
        auto adding = keepAndAdd(container, option, identity, cookieHeader);
        co_await std::move(adding);
    }
}

} // namespace

SettingsAddAgentUsageAccountSection::SettingsAddAgentUsageAccountSection(
    std::shared_ptr<Persistence> container, QWidget* parent)
    : SettingsSection(QStringLiteral("Add an account"), parent), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("addUsageAccountSection"));
    for (AgentUsageAccountOption option : AgentUsageAccountOptions::all) {
        const QString raw = AgentUsageAccountOptions::rawValue(option);
        auto* button = new QPushButton(AgentUsageAccountOptions::buttonTitle(option));
        button->setObjectName(QStringLiteral("addUsageAccount-") + raw);
        connect(button, &QPushButton::clicked, this, [this, option] { start(option); });
        // Remembers the button of the option that has no web sign-in, for addFromCodexCLI to
        // disable during its read.
        if (!AgentUsageAccountOptions::webSignIn(option))
            m_codexButton = button;
        auto* row =
            new SettingsRow(SettingsRowIcon::asset(AgentUsageAccountOptions::iconName(option)),
                            AgentUsageAccountOptions::title(option), AgentUsageAccountOptions::detail(option),
                            SettingsRow::Size::compact, SettingsRowSubtitleStyle::wrapping, button);
        row->setObjectName(QStringLiteral("addUsageAccountRow-") + raw);
        body()->addWidget(row);
    }
    m_readNotice = new QLabel;
    m_readNotice->setObjectName(QStringLiteral("addUsageAccountReadNotice"));
    m_readNotice->setWordWrap(true);
    m_readNotice->setForegroundRole(QPalette::PlaceholderText);
    m_readNotice->hide();
    body()->addWidget(m_readNotice);
}

void SettingsAddAgentUsageAccountSection::start(AgentUsageAccountOption option) {
    Z_TRACE();
    const std::optional<AgentUsageWebSignIn> signIn = AgentUsageAccountOptions::webSignIn(option);
    if (!signIn) {
        addFromCodexCLI();
        return;
    }
    // One sheet at a time. The QPointer turns null once the closed sheet is deleted, and then a
    // click opens a new one.
    if (m_sheet)
        return;
    m_signingIn = option;
    // The sheet is parented to the window and not to the section, so its callback may come after
    // the section is gone.
    QPointer<SettingsAddAgentUsageAccountSection> self(this);
    auto* sheet = new AgentUsageWebSignInSheet(
        *signIn,
        [self, option](QList<AgentUsageAccountIdentity> identities, QString cookieHeader) {
            if (self)
                keepAndAddInTurn(self->m_container, option, std::move(identities), std::move(cookieHeader));
        },
        window(), m_sheetPage);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Runs for accepted and cancelled sheets alike.
    connect(sheet, &QDialog::finished, this, [this] { m_signingIn.reset(); });
    m_sheet = sheet;
    sheet->open();
}

QCoro::Task<> SettingsAddAgentUsageAccountSection::addFromCodexCLI() {
    QPointer<SettingsAddAgentUsageAccountSection> self(this);
    // The file may be a FIFO or sit on a stalled mount: it is read where
    // quitting does not wait for it, and the button waits for the read.
    if (m_codexButton)
        m_codexButton->setEnabled(false);
    // A disabled button is the sign that the read still runs: with the default of 3000 ms, a read
    // that ends after 1 s has enabled it again and no notice appears. With the section as context,
    // the timer does nothing once the section is destroyed.
    QTimer::singleShot(m_slowReadNotice, this, [this, text = CodexOAuthCredentials::takingLongText()] {
        if (m_codexButton && !m_codexButton->isEnabled()) {
            m_readNotice->setText(text);
            m_readNotice->show();
        }
    });
    auto reading = CodexOAuthCredentials::identityLoading();
    const std::optional<AgentUsageAccountIdentity> identity = co_await std::move(reading);
    // The section may have been destroyed during the read, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    if (m_codexButton)
        m_codexButton->setEnabled(true);
    m_readNotice->hide();
    // The account is added even when the read gave no identity; keepAndAdd then uses the empty
    // key.
    co_await add(AgentUsageAccountOption::codexCLI, identity, std::nullopt);
}

QCoro::Task<> SettingsAddAgentUsageAccountSection::add(AgentUsageAccountOption option,
                                                       std::optional<AgentUsageAccountIdentity> identity,
                                                       std::optional<QString> cookieHeader) {
    // Hands back the task of keepAndAdd without being a coroutine itself, so the work holds its
    // own reference to the container and not the section.
    return keepAndAdd(m_container, option, std::move(identity), std::move(cookieHeader));
}
