#pragma once

// Thrown by the conversation store actor when the project or the agent of a
// new conversation no longer exists.

#include <stdexcept>

class PersistenceError : public std::runtime_error {
public:
    enum class Kind { projectNotFound };

    explicit PersistenceError(Kind kind)
        : std::runtime_error("PersistenceError.projectNotFound"), m_kind(kind) {}
    static PersistenceError projectNotFound() { return PersistenceError(Kind::projectNotFound); }
    Kind kind() const { return m_kind; }

    friend bool operator==(const PersistenceError& a, const PersistenceError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};
