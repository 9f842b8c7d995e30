#pragma once

// A provider's API key on its page: a password field that is never filled
// from the keychain (its placeholder says whether a key is stored), Return
// to store the trimmed text, "Remove" while a key is stored, and a keychain
// failure (of a read, a save or a removal) in red under the field;
// "Stored securely in your keychain." under it only while a key is stored
// and the field holds nothing that is not; while it holds text not yet
// saved, a line saying so and that Return saves it. The key
// goes to the Secret Service only, on a worker thread: while a save or a
// removal is under way the field is read-only and "Remove" disabled, and a
// read started before it is not shown.

#include "builtin_agent/ZorvanProvider.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class ErrorCaption;
class QLineEdit;
class QPushButton;
class SettingsSection;

class ZorvanProviderKeySection : public QWidget {
    Q_OBJECT
public:
    explicit ZorvanProviderKeySection(ZorvanProvider provider, QWidget* parent = nullptr);

    // Under the field while it holds text not yet saved.
    static QString notSavedText();

    bool hasStoredKey() const { return m_hasStoredKey; }
    // Whether a save or a removal is under way.
    bool isWriting() const { return m_writing; }
    QCoro::Task<> commit();
    QCoro::Task<> remove();
    // Reads the keychain again, unless a save or a removal is under way (its
    // outcome says what is stored).
    QCoro::Task<> refreshStoredState();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Runs a save or a removal on a worker thread with the field held, shows
    // and logs ("saving mistral key failed: …") its failure; true when it
    // succeeded and the section is still there.
    QCoro::Task<bool> write(QString doing, std::function<void()> work);
    void setWriting(bool writing);
    void showState();

    ZorvanProvider m_provider;
    bool m_hasStoredKey = false;
    bool m_writing = false;
    // Each keychain call takes the next number; a read whose number is no
    // longer the latest is not shown.
    quint64 m_latestCall = 0;
    SettingsSection* m_section = nullptr;
    QLineEdit* m_draft = nullptr;
    QPushButton* m_remove = nullptr;
    ErrorCaption* m_error = nullptr;
};
