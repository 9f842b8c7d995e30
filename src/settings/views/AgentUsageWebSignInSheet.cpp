/*
 * Runs a web sign-in from the page to the callback. The page hands cookie headers to check(),
 * which keeps the newest in m_pending and starts drainPending() when no loop is running; that
 * coroutine tries headers one after another until one yields identities. A single identity goes
 * straight to finish(), several replace the page with a picker whose choice goes there too.
 * m_status doubles as the guard against a second loop, and m_closed, set in done(), stops whatever
 * is still in flight when the sheet closes.
 */
#include "settings/views/AgentUsageWebSignInSheet.h"

#include "model/AgentUsageError.h"
#include "settings/views/AgentUsageWebViewLoader.h"
#include "settings/views/AgentUsageWorkspacePicker.h"
#include "settings/views/SettingsRow.h"
#include "shell/views/ResizableSheet.h"
#include "support/ErrorText.h"
#include "support/Log.h"
#include "usage/AgentUsageCookieCapture.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

namespace {
const QString settingsCategory = QStringLiteral("Settings");
} // namespace

// Refuses only when all three hold: the user is root, the sandbox is not disabled and the flags
// lack the exact word. "--foo --no-sandbox" passes because the flags are compared word by word;
// "--no-sandbox=1" would not count.
std::optional<QString> AgentUsageWebSignInSheet::engineRefusal(uid_t effectiveUser,
                                                               const QByteArray& engineFlags,
                                                               bool sandboxDisabled) {
    if (effectiveUser != 0 || sandboxDisabled || engineFlags.split(' ').contains("--no-sandbox"))
        return std::nullopt;
    return QStringLiteral("The sign-in page can't open while Zorvan runs as the root user. "
                          "Run Zorvan as your own user to sign in.");
}

AgentUsageWebSignInSheet::AgentUsageWebSignInSheet(AgentUsageWebSignIn signIn, SignedIn signedIn,
                                                   QWidget* parent, PageFactory page)
    : QDialog(parent), m_signIn(std::move(signIn)), m_signedIn(std::move(signedIn)) {
    Z_TRACE();
    setObjectName(QStringLiteral("webSignInSheet"));
    setWindowTitle(m_signIn.title);
    setMinimumSize(560, 480);
    resize(820, 720);

    auto* title = new QLabel(m_signIn.title);
    title->setObjectName(QStringLiteral("webSignInTitle"));
    QFont headline = title->font();
    headline.setPixelSize(13);
    headline.setBold(true);
    title->setFont(headline);
    m_statusLabel = new QLabel(statusText(m_status));
    m_statusLabel->setObjectName(QStringLiteral("webSignInStatus"));
    QFont caption = m_statusLabel->font();
    caption.setPixelSize(10);
    m_statusLabel->setFont(caption);
    SettingsRow::makeSecondary(m_statusLabel);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(m_statusLabel);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("webSignInCancel"));
    // Otherwise the dialog could pick Cancel as its default button and Enter would close the
    // sheet.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->addLayout(texts);
    header->addStretch();
    header->addWidget(cancel, 0, Qt::AlignVCenter);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    m_content = new QVBoxLayout;
    m_content->setContentsMargins(0, 0, 0, 0);
    // The status label has to exist by now, since webPage() may end in notice(), which hides it.
    m_page = page ? page(this) : webPage();
    m_content->addWidget(m_page);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(divider);
    layout->addLayout(m_content, 1);
    ResizableSheet::apply(this);
}

AgentUsageWebSignInSheet::~AgentUsageWebSignInSheet() {
    // The page goes while the sheet it reports to is still whole.
    delete m_page;
}

QWidget* AgentUsageWebSignInSheet::webPage() {
    Z_TRACE();
    // The browser engine ends the whole process when started as root with
    // its sandbox on; say so instead of losing the application.
    if (const std::optional<QString> refusal =
            engineRefusal(::geteuid(), qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                          qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")))
        return notice(*refusal);
    const AgentUsageWebViewLoader::Loaded loaded = AgentUsageWebViewLoader::plugin();
    if (const QString* failure = std::get_if<QString>(&loaded))
        return notice(*failure);
    // Only the provider's cookies make a header, and each header is checked once.
    auto capture = std::make_shared<AgentUsageCookieCapture>(m_signIn.cookieDomain);
    // The page holds this callback, so it refers to the sheet weakly. The capture is shared
    // because copies of a std::function must go on using the same one to recognise a header
    // already reported.
    QPointer<AgentUsageWebSignInSheet> self(this);
    return std::get<AgentUsageWebViewPlugin*>(loaded)->createWebView(
        m_signIn.url, m_signIn.userAgent,
        [self, capture](const QList<QNetworkCookie>& cookies) {
            if (!self)
                return;
            if (const std::optional<QString> header = capture->report(cookies))
                self->check(*header);
        },
        nullptr);
}

// Stands in for the page in the same layout, so the rest of the sheet, Cancel included, works as
// usual.
QWidget* AgentUsageWebSignInSheet::notice(const QString& text) {
    // Nothing is being signed in, so the status line would only mislead.
    m_statusLabel->hide();
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("usage.signIn.refused"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMargin(24);
    return label;
}

QString AgentUsageWebSignInSheet::statusText(Status status) {
    switch (status) {
    case Status::signingIn:
        return QStringLiteral("Zorvan keeps the session in its own keychain and uses it only to read usage.");
    case Status::checking:
        return QStringLiteral("Checking the session…");
    case Status::choosing:
        break;
    }
    return QStringLiteral("This sign-in reads more than one workspace. Each has its own limits.");
}

void AgentUsageWebSignInSheet::setStatus(Status status) {
    m_status = status;
    m_statusLabel->setText(statusText(status));
}

// With header A being checked, B and then C may arrive: C overwrites B and is tried next if A
// fails. While a picker is shown a header is stored but starts nothing.
void AgentUsageWebSignInSheet::check(const QString& cookieHeader) {
    Z_TRACE();
    if (m_closed)
        return;
    m_pending = cookieHeader;
    if (m_status != Status::signingIn)
        return;
    // Set before the call because the coroutine runs at once, up to its first suspension; a header
    // arriving from then on must find the loop marked as running.
    setStatus(Status::checking);
    // The returned task is dropped on purpose of the flow: a QCoro task starts eagerly and runs on
    // without its handle.
    drainPending();
}

// accept() and reject() both end here, so the flag is set before QDialog tells anyone that the
// sheet has finished.
void AgentUsageWebSignInSheet::done(int result) {
    // Whatever closes the sheet ends it: a check still running is dropped.
    m_closed = true;
    m_pending.reset();
    QDialog::done(result);
}

QCoro::Task<> AgentUsageWebSignInSheet::drainPending() {
    QPointer<AgentUsageWebSignInSheet> self(this);
    const QString domain = m_signIn.cookieDomain;
    // The sign-in outlives the sheet for as long as a check runs.
    const auto authenticate = m_signIn.authenticate;
    while (true) {
        // Going back to signingIn is what lets the next check() start a new loop. The first pass
        // never ends here, as check() has just stored a header.
        if (!m_pending) {
            setStatus(Status::signingIn);
            co_return;
        }
        // Taken out before the wait, so that anything found in m_pending afterwards is a newer
        // header. The local copy lives in the coroutine for the whole check.
        const QString header = *std::exchange(m_pending, std::nullopt);
        QList<AgentUsageAccountIdentity> identities;
        std::optional<QString> failure;
        try {
            auto checking = authenticate(header);
            identities = co_await std::move(checking);
        } catch (...) {
            // Only locals are touched here, because the sheet may have been destroyed during the
            // wait.
            failure = ErrorText::describe(std::current_exception());
        }
        // No member may be read after the wait before this test. The pointer covers a destroyed
        // sheet, the flag one that is closed but still exists; self is tested first for that
        // reason.
        if (!self || m_closed)
            co_return;
        // An answer without identities proves no session and is treated like a thrown error.
        if (!failure && identities.isEmpty())
            failure = QString::fromUtf8(AgentUsageError::notSignedIn(domain).what());
        if (failure) {
            Z_LOG_DEBUG_CAT(settingsCategory,
                            domain + QStringLiteral(" sign-in not complete yet: ") + *failure);
            // Either a newer header is waiting, or the next pass returns the sheet to signingIn.
            continue;
        }
        const AgentUsageAccountIdentity& first = identities.first();
        const QString who = first.email()    ? *first.email()
                            : first.userID() ? *first.userID()
                                             : QStringLiteral("an account");
        Z_LOG_NOTICE_CAT(settingsCategory, QStringLiteral("signed in to ") + domain + QStringLiteral(" as ") +
                                               who + QStringLiteral(", ") +
                                               QString::number(identities.size()) +
                                               QStringLiteral(" workspace(s)"));
        if (identities.size() == 1)
            finish(identities, header);
        else
            choose(identities, header);
        // The status is not reset, so later headers start no further loop.
        co_return;
    }
}

// The header is taken by value because the picker's callback keeps it until the user has chosen,
// long after the coroutine is gone.
void AgentUsageWebSignInSheet::choose(QList<AgentUsageAccountIdentity> seats, QString cookieHeader) {
    Z_TRACE();
    m_pending.reset();
    setStatus(Status::choosing);
    // The web view goes with its polling; nothing it held outlives it.
    delete m_page;
    m_page = new AgentUsageWorkspacePicker(std::move(seats),
                                           [this, cookieHeader](QList<AgentUsageAccountIdentity> chosen) {
                                               finish(std::move(chosen), cookieHeader);
                                           });
    m_content->addWidget(m_page);
}

void AgentUsageWebSignInSheet::finish(QList<AgentUsageAccountIdentity> identities,
                                      const QString& cookieHeader) {
    Z_TRACE();
    // Closing sets m_closed, so a second call ends here and the callback is not run again.
    if (m_closed || identities.isEmpty())
        return;
    if (m_signedIn)
        m_signedIn(std::move(identities), cookieHeader);
    // Comes after the callback, which therefore must not delete the sheet.
    accept();
}
