#pragma once

// A provider's API key on its page: a password field that is never filled
// from the keychain (its placeholder says whether a key is stored), Return
// to store the trimmed text, "Remove" while a key is stored, and a keychain
// failure (of a read, a save or a removal) in red under the field. The key
// goes to the Secret Service only.

#include "builtin_agent/ZorvanProvider.h"

#include <QWidget>

class ErrorCaption;
class QLineEdit;
class QPushButton;

class ZorvanProviderKeySection : public QWidget {
    Q_OBJECT
public:
    explicit ZorvanProviderKeySection(ZorvanProvider provider, QWidget* parent = nullptr);

    bool hasStoredKey() const { return m_hasStoredKey; }
    void commit();
    void remove();
    void refreshStoredState();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState();

    ZorvanProvider m_provider;
    bool m_hasStoredKey = false;
    QLineEdit* m_draft = nullptr;
    QPushButton* m_remove = nullptr;
    ErrorCaption* m_error = nullptr;
};
