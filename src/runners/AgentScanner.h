#pragma once

// Finds the installed agent executables by asking the user's login shell
// ("command -v") once per agent kind, so that agents are found where the
// user's own shell would find them.

#include "runners/DetectedAgent.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class AgentScanner : public QObject {
    Q_OBJECT
public:
    inline static constexpr std::chrono::milliseconds defaultReadTimeout{10000};

    // The shell is taken from the environment now; nothing starts yet.
    explicit AgentScanner(QObject* parent = nullptr);
    // Ends a shell that is still running.
    ~AgentScanner() override;

    QString shellPath() const { return m_shellPath; }
    // How long one read of the shell's output may wait.
    void setReadTimeout(std::chrono::milliseconds timeout) { m_readTimeout = timeout; }
    // Why the last scan's interactive shell did not answer, in words that
    // quote what its start-up files printed; empty where it did. Where they
    // ended it, a login shell that is not interactive was asked instead.
    const QString& problem() const { return m_problem; }

    // The agents found, in kind order, at most one per kind. Never throws: a
    // shell that cannot start gives an empty list. The shell has ended when
    // this returns.
    QCoro::Task<std::vector<DetectedAgent>> scan();

    // The last line of a lookup's output that names an executable file, with
    // terminal control sequences removed; none when no line does.
    static std::optional<QString> executablePath(const QString& output);

private:
    struct Shell;

    QString m_shellPath;
    std::chrono::milliseconds m_readTimeout = defaultReadTimeout;
    QString m_problem;
    std::shared_ptr<Shell> m_shell;
};
