#pragma once

// "Add an account": one row per way of adding a plan-usage account. The
// Codex CLI row adds an account at once from the CLI's own sign-in; the web
// rows open the sign-in sheet, keep the session's cookie header in the
// keychain and add one account per workspace the user took. Failures are
// logged, never shown; the accounts list follows the store by itself.

#include "settings/views/AgentUsageWebSignInSheet.h"
#include "settings/views/SettingsSection.h"
#include "usage/AgentUsageAccountOption.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class Persistence;
class QLabel;
class QPushButton;

class SettingsAddAgentUsageAccountSection : public SettingsSection {
    Q_OBJECT
public:
    explicit SettingsAddAgentUsageAccountSection(std::shared_ptr<Persistence> container,
                                                 QWidget* parent = nullptr);

    // The row button's action.
    void start(AgentUsageAccountOption option);
    // Keeps the header (web options), then stores the account with the
    // identity's workspace label; when the store fails, the keychain gets
    // back what it held before. Never throws.
    QCoro::Task<> add(AgentUsageAccountOption option, std::optional<AgentUsageAccountIdentity> identity,
                      std::optional<QString> cookieHeader);

    // What the sign-in sheets show in place of the web view (tests).
    void setSheetPage(AgentUsageWebSignInSheet::PageFactory page) { m_sheetPage = std::move(page); }

    // The open sign-in sheet, if any.
    AgentUsageWebSignInSheet* sheet() const { return m_sheet; }
    std::optional<AgentUsageAccountOption> signingIn() const { return m_signingIn; }

    // How long the sign-in file may take to read before the section says so
    // (3 s; tests shorten it).
    void setSlowReadNotice(std::chrono::milliseconds after) { m_slowReadNotice = after; }

private:
    QCoro::Task<> addFromCodexCLI();

    // While the CLI's sign-in file is read its button waits, and a read that
    // takes long is named under the rows.
    QPushButton* m_codexButton = nullptr;
    QLabel* m_readNotice = nullptr;
    std::chrono::milliseconds m_slowReadNotice{3000};
    std::shared_ptr<Persistence> m_container;
    std::optional<AgentUsageAccountOption> m_signingIn;
    AgentUsageWebSignInSheet::PageFactory m_sheetPage;
    QPointer<AgentUsageWebSignInSheet> m_sheet;
};
