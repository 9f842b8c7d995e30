#include "settings/views/ZorvanProviderKeySection.h"

#include "settings/views/SettingsSection.h"
#include "settings/views/ZorvanProviderRow.h"
#include "shell/views/ErrorCaption.h"
#include "support/ErrorText.h"
#include "support/Keychain.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ZorvanProviderKeySection::ZorvanProviderKeySection(ZorvanProvider provider, QWidget* parent)
    : QWidget(parent), m_provider(provider) {
    setObjectName(QStringLiteral("provider.key"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(ZorvanProviders::displayName(provider) + QStringLiteral(" API key"));
    section->setFooter(QStringLiteral("Stored securely in your keychain."));
    layout->addWidget(section);
    auto* line = new QHBoxLayout;
    m_draft = new QLineEdit;
    m_draft->setObjectName(QStringLiteral("provider.key.field"));
    m_draft->setAccessibleName(QStringLiteral("API key"));
    m_draft->setEchoMode(QLineEdit::Password);
    m_draft->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    connect(m_draft, &QLineEdit::returnPressed, this, &ZorvanProviderKeySection::commit);
    line->addWidget(m_draft, 1);
    m_remove = new QPushButton(QStringLiteral("Remove"));
    m_remove->setObjectName(QStringLiteral("provider.key.remove"));
    connect(m_remove, &QPushButton::clicked, this, &ZorvanProviderKeySection::remove);
    line->addWidget(m_remove);
    section->body()->addLayout(line);
    m_error = new ErrorCaption;
    m_error->setObjectName(QStringLiteral("provider.key.error"));
    section->body()->addWidget(m_error);
    refreshStoredState();
}

void ZorvanProviderKeySection::commit() {
    Z_TRACE();
    const QString trimmed = m_draft->text().trimmed();
    if (trimmed.isEmpty())
        return;
    m_error->setError(std::nullopt);
    try {
        Keychain::setZorvanProviderAPIKey(trimmed, ZorvanProviders::rawValue(m_provider));
    } catch (const std::exception& error) {
        m_error->setError(ErrorText::describe(error));
        Z_LOG_ERROR(QStringLiteral("saving ") + ZorvanProviders::rawValue(m_provider) +
                    QStringLiteral(" key failed: ") + ErrorText::describe(error));
        return;
    }
    m_draft->clear();
    m_hasStoredKey = true;
    showState();
}

void ZorvanProviderKeySection::remove() {
    Z_TRACE();
    m_error->setError(std::nullopt);
    try {
        Keychain::removeZorvanProviderAPIKey(ZorvanProviders::rawValue(m_provider));
    } catch (const std::exception& error) {
        m_error->setError(ErrorText::describe(error));
        Z_LOG_ERROR(QStringLiteral("removing ") + ZorvanProviders::rawValue(m_provider) +
                    QStringLiteral(" key failed: ") + ErrorText::describe(error));
        return;
    }
    m_hasStoredKey = false;
    showState();
}

void ZorvanProviderKeySection::refreshStoredState() {
    const ZorvanProviderRow::StoredKey key = ZorvanProviderRow::storedKey(m_provider);
    m_hasStoredKey = key.stored;
    m_error->setError(key.keychainError);
    showState();
}

void ZorvanProviderKeySection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshStoredState();
}

void ZorvanProviderKeySection::showState() {
    m_draft->setPlaceholderText(m_hasStoredKey
                                    ? QStringLiteral("••••••••••••  (saved)")
                                    : ZorvanProviders::displayName(m_provider) + QStringLiteral(" API key"));
    m_remove->setVisible(m_hasStoredKey);
}
