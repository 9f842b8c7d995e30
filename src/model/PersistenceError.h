#pragma once

// Thrown by the conversation store actor when the project or the agent of a
// new conversation no longer exists. what() is the text a user reads;
// debugText() the case name, for logs.

#include <QString>

#include <stdexcept>

class PersistenceError : public std::runtime_error {
public:
    enum class Kind { projectNotFound };

    explicit PersistenceError(Kind kind)
        : std::runtime_error("The project no longer exists."), m_kind(kind) {}
    static PersistenceError projectNotFound() { return PersistenceError(Kind::projectNotFound); }
    Kind kind() const { return m_kind; }
    QString description() const { return QString::fromUtf8(what()); }
    QString debugText() const { return QStringLiteral("PersistenceError.projectNotFound"); }

    friend bool operator==(const PersistenceError& a, const PersistenceError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};
