#pragma once

// Replaces every provider key the app holds by "[redacted]" in what a tool
// gives back, before it is stored or sent to a model: a command or a file
// can print a key (the app's environment, the keyring, a login profile).

#include <QByteArray>
#include <QString>
#include <QStringList>

class KeyRedactor {
public:
    // Shorter values are no real keys, and replacing them would garble text.
    static constexpr qsizetype minimumLength = 8;
    // A cut-off piece of a key at least this long still counts.
    static constexpr qsizetype minimumPiece = 4;

    KeyRedactor() = default;
    explicit KeyRedactor(const QStringList& keys);

    static QString replacement() { return QStringLiteral("[redacted]"); }

    bool isEmpty() const { return m_keys.isEmpty(); }
    QString redact(QString text) const;
    QByteArray redact(QByteArray bytes) const;
    // For text cut off at its end: also the start of a key left at the end.
    QString redactCut(QString text) const;

    // A byte stream that arrives in pieces: what may be the start of a key
    // is held back until the next piece (or the end) tells.
    class Stream;

private:
    QStringList m_keys;        // longest first
    QList<QByteArray> m_bytes; // the same, as UTF-8
    qsizetype m_longestBytes = 0;
};

class KeyRedactor::Stream {
public:
    explicit Stream(KeyRedactor redactor) : m_redactor(std::move(redactor)) {}
    QByteArray feed(const QByteArray& bytes);
    QByteArray finish();

private:
    KeyRedactor m_redactor;
    QByteArray m_held;
};
