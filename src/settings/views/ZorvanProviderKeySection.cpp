/*
 * Edits one provider's API key in the keychain, with the keychain calls run off the UI thread.
 * commit() and remove() both go through write(), which locks the controls, runs the work and shows
 * a failure; refreshStoredState() reads the key's state when the section is shown. They share
 * m_writing, which lets one write run at a time, and m_latestCall, which makes an overtaken read
 * drop its result. showState() derives the placeholder, the Remove button and the footer from the
 * current state, so it has to run after that state changes.
 */
#include "settings/views/ZorvanProviderKeySection.h"

#include "settings/views/SettingsSection.h"
#include "settings/views/ZorvanProviderRow.h"
#include "shell/views/ErrorCaption.h"
#include "support/ErrorText.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "support/OffThread.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ZorvanProviderKeySection::ZorvanProviderKeySection(ZorvanProvider provider, QWidget* parent)
    : QWidget(parent), m_provider(provider) {
    setObjectName(QStringLiteral("provider.key"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(ZorvanProviders::displayName(provider) + QStringLiteral(" API key"));
    m_section = section;
    layout->addWidget(section);
    auto* line = new QHBoxLayout;
    m_draft = new QLineEdit;
    m_draft->setObjectName(QStringLiteral("provider.key.field"));
    m_draft->setAccessibleName(QStringLiteral("API key"));
    m_draft->setEchoMode(QLineEdit::Password);
    m_draft->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    connect(m_draft, &QLineEdit::returnPressed, this, [this] { commit(); });
    connect(m_draft, &QLineEdit::textChanged, this, &ZorvanProviderKeySection::showState);
    line->addWidget(m_draft, 1);
    m_remove = new QPushButton(QStringLiteral("Remove"));
    m_remove->setObjectName(QStringLiteral("provider.key.remove"));
    connect(m_remove, &QPushButton::clicked, this, [this] { remove(); });
    line->addWidget(m_remove);
    section->body()->addLayout(line);
    m_error = new ErrorCaption;
    m_error->setObjectName(QStringLiteral("provider.key.error"));
    section->body()->addWidget(m_error);
    showState();
}

QString ZorvanProviderKeySection::notSavedText() {
    return QStringLiteral("Not saved yet: press Return in the field to save this key.");
}

QCoro::Task<> ZorvanProviderKeySection::commit() {
    Z_TRACE();
    const QString trimmed = m_draft->text().trimmed();
    if (trimmed.isEmpty() || m_writing)
        co_return;
    // The page may be closed while the keychain works, so after the co_await members may be
    // touched only once self is known to be non-null.
    QPointer<ZorvanProviderKeySection> self(this);
    // The work captures copies of the key and the account, because it runs on another thread and
    // must not read the widget.
    auto saving =
        write(QStringLiteral("saving "), [trimmed, account = ZorvanProviders::rawValue(m_provider)] {
            Keychain::setZorvanProviderAPIKey(trimmed, account);
        });
    const bool saved = co_await std::move(saving);
    if (!self || !saved)
        co_return;
    // Only a successful save gets here, so a failed one leaves the typed key in the field. clear()
    // already triggers showState() through textChanged, but before m_hasStoredKey is set, hence
    // the call below.
    m_draft->clear();
    m_hasStoredKey = true;
    showState();
}

QCoro::Task<> ZorvanProviderKeySection::remove() {
    Z_TRACE();
    if (m_writing)
        co_return;
    QPointer<ZorvanProviderKeySection> self(this);
    auto removing = write(QStringLiteral("removing "), [account = ZorvanProviders::rawValue(m_provider)] {
        Keychain::removeZorvanProviderAPIKey(account);
    });
    const bool removed = co_await std::move(removing);
    if (!self || !removed)
        co_return;
    m_hasStoredKey = false;
    showState();
}

// Gives true only when the work ran without an exception and the section still exists.
QCoro::Task<bool> ZorvanProviderKeySection::write(QString doing, std::function<void()> work) {
    QPointer<ZorvanProviderKeySection> self(this);
    // Taken before the co_await because the log line in the catch may run after the section is
    // gone.
    const QString account = ZorvanProviders::rawValue(m_provider);
    // A read still under way is now out of date: if it began as call 4, this makes the count 5 and
    // the read returns without showing its result.
    ++m_latestCall;
    m_error->setError(std::nullopt);
    setWriting(true);
    std::optional<QString> failure;
    try {
        auto writing = Awaiters::offThread(std::move(work));
        co_await std::move(writing);
    } catch (const std::exception& error) {
        failure = ErrorText::describe(error);
        Z_LOG_ERROR(doing + account + QStringLiteral(" key failed: ") + ErrorText::describe(error));
    }
    if (!self)
        co_return false;
    // This already redraws, but with the error still cleared. The footer depends on the error, so
    // showState() runs again once that is set.
    setWriting(false);
    m_error->setError(failure);
    showState();
    co_return !failure;
}

QCoro::Task<> ZorvanProviderKeySection::refreshStoredState() {
    if (m_writing)
        co_return;
    QPointer<ZorvanProviderKeySection> self(this);
    const quint64 call = ++m_latestCall;
    auto reading =
        Awaiters::offThread([provider = m_provider] { return ZorvanProviderRow::storedKey(provider); });
    const ZorvanProviderRow::StoredKey key = co_await std::move(reading);
    if (!self || self->m_latestCall != call)
        co_return;
    m_hasStoredKey = key.stored;
    m_error->setError(key.keychainError);
    showState();
}

void ZorvanProviderKeySection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshStoredState();
}

void ZorvanProviderKeySection::setWriting(bool writing) {
    m_writing = writing;
    m_draft->setReadOnly(writing);
    m_remove->setEnabled(!writing);
    showState();
}

void ZorvanProviderKeySection::showState() {
    m_draft->setPlaceholderText(m_hasStoredKey
                                    ? QStringLiteral("••••••••••••  (saved)")
                                    : ZorvanProviders::displayName(m_provider) + QStringLiteral(" API key"));
    m_remove->setVisible(m_hasStoredKey);
    // Said of the key in the keychain only: not of text typed and not yet
    // stored, nor while a save or a read has just failed.
    const bool stored = m_hasStoredKey && !m_writing && m_draft->text().isEmpty() && !m_error->error();
    // Text typed and not yet stored is dropped when the page goes: said
    // while it is there, with how to keep it, so leaving the field (Tab, a
    // click elsewhere) drops nothing in silence.
    const bool unsaved = !m_writing && !m_draft->text().trimmed().isEmpty();
    // Unsaved text wins over the stored note. A field holding only spaces gets neither: trimmed it
    // is empty, so it is not unsaved, but the raw text is not empty, so stored is false too.
    m_section->setFooter(unsaved  ? notSavedText()
                         : stored ? QStringLiteral("Stored securely in your keychain.")
                                  : QString());
}
