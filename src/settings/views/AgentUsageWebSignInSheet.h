#pragma once

// The sheet in which the user signs in to ChatGPT, Claude or Cursor inside
// Zorvan. Every new cookie header of the provider's domain is tried with the
// sign-in's `authenticate` until one proves a session; one workspace ends the
// sheet at once, several are offered in a picker. `signedIn` gets the chosen
// identities and the header, at most once, and the sheet closes; it stores
// nothing itself.
//
// Only the newest header is checked after a failed check. Cancel (or Esc)
// means cancel: a check still running is dropped and `signedIn` is never
// called once the sheet has closed.

#include "usage/AgentUsageWebSignIn.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <sys/types.h>

class QLabel;
class QVBoxLayout;

class AgentUsageWebSignInSheet : public QDialog {
    Q_OBJECT
public:
    enum class Status { signingIn, checking, choosing };
    using SignedIn = std::function<void(QList<AgentUsageAccountIdentity>, QString)>;
    // Makes the page shown until a choice is needed; it calls check() with
    // each new cookie header. Tests replace the web view with it.
    using PageFactory = std::function<QWidget*(AgentUsageWebSignInSheet*)>;

    // Without a page factory, the provider's page from the web sign-in
    // module, loaded now; where it cannot be had, or the engine cannot start,
    // a sentence that says why, and no status line.
    AgentUsageWebSignInSheet(AgentUsageWebSignIn signIn, SignedIn signedIn, QWidget* parent = nullptr,
                             PageFactory page = {});
    ~AgentUsageWebSignInSheet() override;

    // Why the browser engine cannot start here, if it cannot: as root it
    // needs its sandbox turned off, and would otherwise end the process.
    static std::optional<QString> engineRefusal(uid_t effectiveUser, const QByteArray& engineFlags,
                                                bool sandboxDisabled);

    Status status() const { return m_status; }
    static QString statusText(Status status);
    const AgentUsageWebSignIn& signIn() const { return m_signIn; }

    // A new cookie header: kept as the next to check, and the checking loop
    // started when none runs.
    void check(const QString& cookieHeader);

    void done(int result) override;

private:
    QWidget* webPage();
    QWidget* notice(const QString& text);
    QCoro::Task<> drainPending();
    void setStatus(Status status);
    void choose(QList<AgentUsageAccountIdentity> seats, QString cookieHeader);
    void finish(QList<AgentUsageAccountIdentity> identities, const QString& cookieHeader);

    AgentUsageWebSignIn m_signIn;
    SignedIn m_signedIn;
    Status m_status = Status::signingIn;
    std::optional<QString> m_pending;
    bool m_closed = false;
    QLabel* m_statusLabel = nullptr;
    QVBoxLayout* m_content = nullptr;
    QPointer<QWidget> m_page;
};
