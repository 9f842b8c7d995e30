/*
 * Finds accounts by running a GitHub CLI command in a login shell, lists those not yet configured,
 * and also takes an account typed by hand. The constructor builds the widgets and starts
 * discover(); the process's end leads to detectionEnded(), which decodes the output into
 * m_detected and calls showDetected(). That method runs again on each change of the model context,
 * so configured accounts drop out of the list. Both ways of adding meet in add(), which checks the
 * token, stores it in the keychain and then saves the account. add() can outlive the sheet, so it
 * works on its own copies and touches the widgets afterwards only if the sheet still exists.
 */
#include "settings/views/AddGithubIntegrationSheet.h"

#include "integrations/GithubClient.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/GithubCliAccounts.h"
#include "settings/views/AddAccountSheetFooter.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/Typography.h"
#include "support/ChildProcess.h"
#include "support/ErrorText.h"
#include "support/GithubHost.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "support/LoginShell.h"
#include "support/OffThread.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// More than any sign-in status prints; beyond it the output is not read.
constexpr qsizetype maximumOutput = 1 << 20;
// Thirty seconds for the shell and the command together; then the output gathered so far is
// dropped and the process group is ended.
constexpr int detectionTimeoutMs = 30000;

// The edit has no parent yet; the layout it is added to gives it one. The placeholder doubles as
// the accessible name because there is no separate label.
QLineEdit* field(const QString& placeholder, const QString& name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    return edit;
}

} // namespace

AddGithubIntegrationSheet::AddGithubIntegrationSheet(std::shared_ptr<Persistence> container, QWidget* parent)
    : QDialog(parent), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("addGithub"));
    setWindowTitle(QStringLiteral("Add GitHub account"));
    setMinimumWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(AddAccountSheetFooter::headline(QStringLiteral("Add GitHub account")));

    m_detectedSection = new SettingsSection(QStringLiteral("Detected GitHub accounts"));
    m_detectedSection->setObjectName(QStringLiteral("addGithub.detected"));
    // Stays hidden until showDetected() has at least one account to list, so a fruitless detection
    // leaves no empty section.
    m_detectedSection->hide();
    column->addWidget(m_detectedSection);

    auto* manual = new SettingsSection(QStringLiteral("Add manually"));
    manual->setObjectName(QStringLiteral("addGithub.manual"));
    m_username = field(QStringLiteral("Username"), QStringLiteral("addGithub.username"));
    m_host = field(QStringLiteral("Host"), QStringLiteral("addGithub.host"));
    // Set before textChanged is connected below: updateButtons() uses m_footer, which does not
    // exist yet at this point.
    m_host->setText(QStringLiteral("https://") + QLatin1String(GithubHost::publicHost));
    m_token = field(QStringLiteral("Access token"), QStringLiteral("addGithub.token"));
    m_token->setEchoMode(QLineEdit::Password);
    m_token->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    for (QLineEdit* edit : {m_username, m_host, m_token}) {
        connect(edit, &QLineEdit::textChanged, this, &AddGithubIntegrationSheet::updateButtons);
        manual->body()->addWidget(edit);
    }
    column->addWidget(manual);

    m_footer = new AddAccountSheetFooter(
        QStringLiteral("addGithub"), QStringLiteral("The access token is stored securely in your keychain."),
        QStringLiteral("Add account"), *this);
    connect(m_footer->addButton(), &QPushButton::clicked, this, [this] {
        const QString host = m_host->text().trimmed();
        const QUrl url(host, QUrl::StrictMode);
        add(url.isValid() && !host.isEmpty() ? std::optional<QString>(host) : std::nullopt,
            m_username->text().trimmed(), m_token->text().trimmed());
    });
    m_footer->addOnReturn(m_token);
    column->addWidget(m_footer);
    updateButtons();

    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &AddGithubIntegrationSheet::showDetected);
    // Comes last because a result is shown through m_detectedSection, which must be built by then.
    discover();
}

AddGithubIntegrationSheet::~AddGithubIntegrationSheet() {
    // Closing the sheet ends gh with everything its shell started.
    if (m_gh && m_gh->state() != QProcess::NotRunning) {
        // Disconnected first, so that the ending process cannot call back into a sheet that is
        // being destroyed.
        m_gh->disconnect(this);
        ChildProcess::terminateGroup(*m_gh);
    }
}

bool AddGithubIntegrationSheet::isDetecting() const {
    return m_gh && m_gh->state() != QProcess::NotRunning;
}

void AddGithubIntegrationSheet::discover() {
    Z_TRACE();
    auto* gh = new QProcess(this);
    m_gh = gh;
    ChildProcess::prepare(*gh);
    gh->setProgram(LoginShell::path());
    gh->setArguments(LoginShell::arguments(GithubCliAccounts::command()));
    gh->setWorkingDirectory(LoginShell::startFolder());
    // With the null device as input, anything that prompts reads end of file instead of waiting
    // for an answer nobody can give.
    gh->setStandardInputFile(QProcess::nullDevice());
    gh->setStandardErrorFile(QProcess::nullDevice());
    connect(gh, &QProcess::readyReadStandardOutput, this, [this, gh] {
        m_ghOutput += gh->readAllStandardOutput();
        // Exactly 1,048,576 bytes are still accepted; one more empties the buffer and ends the
        // process group.
        if (m_ghOutput.size() > maximumOutput) {
            m_ghOutput.clear();
            ChildProcess::terminateGroup(*gh);
        }
    });
    connect(gh, &QProcess::finished, this, &AddGithubIntegrationSheet::detectionEnded);
    connect(gh, &QProcess::errorOccurred, this, [this, gh](QProcess::ProcessError error) {
        // A process that fails to start never emits finished(), so detection is concluded here. A
        // crash does emit it, and handling that here too would announce the end twice.
        if (error == QProcess::FailedToStart) {
            m_ghOutput.clear();
            detectionEnded();
        }
        Q_UNUSED(gh);
    });
    auto* timeout = new QTimer(gh);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, [this, gh] {
        m_ghOutput.clear();
        ChildProcess::terminateGroup(*gh);
    });
    timeout->start(detectionTimeoutMs);
    gh->start(QIODevice::ReadOnly);
}

// Reached from finished() or from a failed start. Either way it replaces m_detected, refreshes the
// list and then emits the signal, so a listener already sees the final rows.
void AddGithubIntegrationSheet::detectionEnded() {
    Z_TRACE();
    if (m_gh)
        m_ghOutput += m_gh->readAllStandardOutput();
    // Not signed in, no gh, an older gh, a failure: nothing detected, nothing said.
    try {
        m_detected = GithubCliAccounts::decode(m_ghOutput);
    } catch (const std::exception&) {
        m_detected.clear();
    }
    m_ghOutput.clear();
    showDetected();
    Q_EMIT detectionFinished();
}

// Filters against the accounts in the store at the time of the call. If those cannot be read,
// every detected account is returned: offering one that is already configured is preferred to
// hiding them all.
QList<GithubAccount> AddGithubIntegrationSheet::visibleDetectedAccounts() const {
    try {
        return GithubCliAccounts::visible(m_detected,
                                          GithubCliAccounts::configuredKeys(m_container->mainContext()));
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("reading GitHub accounts failed: ") + ErrorText::describe(error));
        return m_detected;
    }
}

// Rebuilds the rows from nothing on each call, so it can run after a detection and after any
// change of the store.
void AddGithubIntegrationSheet::showDetected() {
    QVBoxLayout* rows = m_detectedSection->body();
    while (QLayoutItem* item = rows->takeAt(0)) {
        // takeAt() gives back only the layout item; the widget remains a child of its parent and
        // must be deleted separately.
        delete item->widget();
        delete item;
    }
    const QList<GithubAccount> visible = visibleDetectedAccounts();
    for (const GithubAccount& account : visible) {
        auto* add = new QPushButton(QStringLiteral("Add"));
        add->setObjectName(QStringLiteral("addGithub.detected.add"));
        add->setAutoDefault(false);
        // The account is captured by value, since the list the loop walks is gone by the time of a
        // click.
        connect(add, &QPushButton::clicked, this, [this, account] { addDiscovered(account); });
        auto* row =
            new SettingsRow(SettingsRowIcon::asset(QStringLiteral("github")), account.username, account.host,
                            SettingsRow::Size::regular, SettingsRowSubtitleStyle::tail, add);
        row->setObjectName(QStringLiteral("addGithub.detected.") + account.id());
        rows->addWidget(row);
    }
    m_detectedSection->setVisible(!visible.isEmpty());
}

// Strict parsing refuses malformed text, such as a stray "%" in the path, that tolerant parsing
// would repair. This checks the form only; whether the host answers shows when the token is
// checked.
bool AddGithubIntegrationSheet::canAddManually() const {
    const QString host = m_host->text().trimmed();
    return !m_username->text().trimmed().isEmpty() && !m_token->text().trimmed().isEmpty() &&
           !host.isEmpty() && QUrl(host, QUrl::StrictMode).isValid();
}

void AddGithubIntegrationSheet::updateButtons() {
    m_footer->setAdding(isAdding(), canAddManually());
}

// Takes the account by value: showDetected() may delete the clicked row, and the captured copy
// with it, while this coroutine waits.
QCoro::Task<> AddGithubIntegrationSheet::addDiscovered(GithubAccount account) {
    Z_TRACE();
    // Without a token there is nothing to check, so the message appears at once and no add is
    // counted.
    if (!account.inlineToken || account.inlineToken->isEmpty()) {
        m_footer->error()->setError(QStringLiteral("gh didn't return a token for ") + account.username +
                                    QStringLiteral(". Run `gh auth login`."));
        co_return;
    }
    auto adding = add(QStringLiteral("https://") + account.host, account.username, *account.inlineToken);
    co_await adding;
}

// Works in a fixed order: check the token, store it, then save the account. A failure at one step
// skips the later ones, so no account is saved whose token was refused or could not be stored.
QCoro::Task<> AddGithubIntegrationSheet::add(std::optional<QString> host, QString username, QString token) {
    Z_TRACE();
    if (username.isEmpty() || token.isEmpty())
        co_return;
    QPointer<AddGithubIntegrationSheet> self(this);
    // The add goes on when the sheet is closed meanwhile: it keeps what it needs.
    const std::shared_ptr<Persistence> container = m_container;
    // Built before the check because its host() supplies the host text even when none was given.
    // The same text then serves the check and the keychain entry.
    auto account =
        std::make_unique<GithubIntegration>(host, username, GithubIntegrationSelectedContent::pulls);
    const QString hostText = GithubHost::text(account->host());
    // A counter, not a flag, because adds can overlap: with two running it is 2, the first to
    // finish makes it 1, and isAdding() remains true until the second is done.
    ++m_adding;
    m_footer->error()->setError(std::nullopt);
    updateButtons();

    std::optional<QString> failure;
    try {
        auto checking = GithubClient::validateCredentials(hostText, username, token);
        co_await checking;
        try {
            // Add stays busy until the keyring, asked on a worker thread, has the token.
            auto storing = Awaiters::offThread(
                [token, hostText, username] { Keychain::setGithubToken(token, hostText, username); });
            co_await std::move(storing);
        } catch (const std::exception& error) {
            failure = QStringLiteral("Couldn't store the access token in the keychain: ") +
                      ErrorText::describe(error);
        }
        // The inner handler swallows the keychain error after noting it, so this test is what
        // keeps the account from being saved without its token.
        if (!failure) {
            ModelContext& context = container->mainContext();
            try {
                // An account already stored keeps its row and content: the store folds it in.
                context.insert(std::move(account));
                context.save();
            } catch (const std::exception& error) {
                failure = QStringLiteral("Couldn't save the account: ") + ErrorText::describe(error);
            }
        }
    } catch (const std::exception& error) {
        failure = ErrorText::describe(error);
    }
    // Logged before the check for the sheet, so a failure leaves a trace even when the sheet has
    // been closed and cannot show it.
    if (failure)
        Z_LOG_ERROR(QStringLiteral("adding GitHub account failed: ") + *failure);
    if (!self)
        co_return;
    if (failure)
        self->m_footer->error()->setError(failure);
    else
        self->accept();
    --self->m_adding;
    self->updateButtons();
}
