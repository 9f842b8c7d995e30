/*
 * Asks for a Linear API key, learns from Linear whose key it is, and stores both the key and the
 * workspace. The button and Return in the field lead to add(), which validates the key, writes it
 * to the keychain on a worker thread and then saves the workspace in the main context. m_isAdding
 * admits one add at a time and is passed to the footer by updateButtons(). add() may finish after
 * the sheet is gone, so it holds the store itself and reaches the widgets through a QPointer after
 * its waits.
 */
#include "settings/views/AddLinearIntegrationSheet.h"

#include "integrations/LinearClient.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/views/AddAccountSheetFooter.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/Typography.h"
#include "support/ErrorText.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "support/OffThread.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Both addresses are used twice, in the help text and in the check on an activated link. Sharing
// the constants keeps the two equal; a link that differed from them would not open.
const QString securityPage = QStringLiteral("https://linear.app/settings/account/security");
const QString newKeyPage = QStringLiteral("https://linear.app/settings/account/security/api-keys/new");

} // namespace

AddLinearIntegrationSheet::AddLinearIntegrationSheet(std::shared_ptr<Persistence> container, QWidget* parent)
    : QDialog(parent), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("addLinear"));
    setWindowTitle(QStringLiteral("Add Linear"));
    setMinimumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(AddAccountSheetFooter::headline(QStringLiteral("Add Linear")));

    auto* section = new SettingsSection(QStringLiteral("API key"));
    m_key = new QLineEdit;
    m_key->setObjectName(QStringLiteral("addLinear.key"));
    m_key->setAccessibleName(QStringLiteral("Personal API key"));
    m_key->setPlaceholderText(QStringLiteral("Personal API key"));
    m_key->setEchoMode(QLineEdit::Password);
    // Asks input methods not to show, remember or predict the key; the password echo mode alone
    // hides it only in the field.
    m_key->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    connect(m_key, &QLineEdit::textChanged, this, &AddLinearIntegrationSheet::updateButtons);
    section->body()->addWidget(m_key);
    column->addWidget(section);

    auto* help = new QLabel(helpText());
    help->setObjectName(QStringLiteral("addLinear.help"));
    help->setTextFormat(Qt::RichText);
    help->setWordWrap(true);
    // Links can be used by mouse and keyboard. The label is not told to open them itself, so
    // activation arrives as linkActivated and passes the check below.
    help->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(help, &QLabel::linkActivated, this, [](const QString& link) {
        // Only the two fixed pages are linked; nothing else is opened.
        if (link == securityPage || link == newKeyPage)
            QDesktopServices::openUrl(QUrl(link));
    });
    Typography::apply(help, Typography::caption);
    m_footer = new AddAccountSheetFooter(QStringLiteral("addLinear"),
                                         QStringLiteral("The API key is stored securely in your keychain."),
                                         QStringLiteral("Add workspace"), *this, help);
    // Trimmed here because add() uses the key exactly as given.
    connect(m_footer->addButton(), &QPushButton::clicked, this, [this] { add(m_key->text().trimmed()); });
    m_footer->addOnReturn(m_key);
    column->addWidget(m_footer);
    // The field is still empty, so the footer starts with nothing to add.
    updateButtons();
}

// The text is HTML, hence the escaped ampersand. The two-argument arg() fills both places in one
// pass, so a "%" sequence in the first address could not be taken for a placeholder.
QString AddLinearIntegrationSheet::helpText() {
    return QStringLiteral(
               "Create a key in Linear under Settings › <a href=\"%1\">Security &amp; access</a> › "
               "<a href=\"%2\">API keys</a>.")
        .arg(securityPage, newKeyPage);
}

// Validation comes first because its answer names the keychain entry: the workspace's URL key and
// the user's email are not known from the input.
QCoro::Task<> AddLinearIntegrationSheet::add(QString key) {
    Z_TRACE();
    if (key.isEmpty() || m_isAdding)
        co_return;
    QPointer<AddLinearIntegrationSheet> self(this);
    // The add goes on when the sheet is closed meanwhile: it keeps what it needs.
    const std::shared_ptr<Persistence> container = m_container;
    m_isAdding = true;
    m_footer->error()->setError(std::nullopt);
    updateButtons();

    std::optional<QString> failure;
    try {
        auto checking = LinearClient::validateCredentials(key);
        const LinearWorkspaceIdentity identity = co_await checking;
        // These refer into identity, which lives in the coroutine's frame and so stays valid
        // across the wait below.
        const LinearViewer& viewer = identity.viewer;
        const LinearOrganization& organization = identity.organization;
        try {
            // Add stays busy until the keyring, asked on a worker thread, has the key.
            auto storing = Awaiters::offThread([key, workspace = organization.urlKey, email = viewer.email] {
                Keychain::setLinearAPIKey(key, workspace, email);
            });
            co_await std::move(storing);
        } catch (const std::exception& error) {
            failure =
                QStringLiteral("Couldn't store the API key in the keychain: ") + ErrorText::describe(error);
        }
        // A keychain error was caught and noted above, so the flow arrives here regardless; the
        // workspace is saved only if the key was stored.
        if (!failure) {
            ModelContext& context = container->mainContext();
            try {
                context.insert(std::make_unique<LinearIntegration>(organization.urlKey, organization.name,
                                                                   viewer.name, viewer.email));
                context.save();
            } catch (const std::exception& error) {
                failure = QStringLiteral("Couldn't save the workspace: ") + ErrorText::describe(error);
            }
        }
    } catch (const std::exception& error) {
        // Errors of the check itself end up here and are shown without a prefix, unlike those of
        // the two storing steps.
        failure = ErrorText::describe(error);
    }
    // Comes before the check for the sheet, so the failure of an add that outlived it is still
    // recorded.
    if (failure)
        Z_LOG_ERROR(QStringLiteral("adding Linear workspace failed: ") + *failure);
    if (!self)
        co_return;
    if (failure)
        self->m_footer->error()->setError(failure);
    else
        self->accept();
    self->m_isAdding = false;
    self->updateButtons();
}

void AddLinearIntegrationSheet::updateButtons() {
    m_footer->setAdding(m_isAdding, !m_key->text().trimmed().isEmpty());
}
