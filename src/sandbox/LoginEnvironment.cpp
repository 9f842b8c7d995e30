#include "sandbox/LoginEnvironment.h"

#include "sandbox/BeneathPath.h"
#include "sandbox/CommandSandbox.h"
#include "sandbox/ExitGate.h"

#include "support/LoginShell.h"
#include "support/ProcessorLoad.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

void appendUnique(QStringList& list, const QString& path) {
    if (!path.isEmpty() && !list.contains(path))
        list.append(path);
}

QString LoginEnvironment::home() const {
    const QString value = variables.value(QStringLiteral("HOME"));
    return value.startsWith(QLatin1Char('/')) ? value : QDir::homePath();
}

QString LoginEnvironment::variable(const char* name) const {
    const QString value = variables.value(QLatin1String(name));
    return value.isEmpty() ? qEnvironmentVariable(name) : value;
}

QStringList LoginEnvironment::startUpFiles() const {
    const QString appHome = QDir::homePath();
    QStringList zsh{appHome};
    appendUnique(zsh, qEnvironmentVariable("ZDOTDIR"));
    appendUnique(zsh, zdotdir);
    appendUnique(zsh, home());
    QStringList files;
    for (const char* name : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".bash_logout"})
        files << appHome + QLatin1Char('/') + QLatin1String(name);
    for (const QString& folder : zsh)
        for (const char* name : {".zshenv", ".zprofile", ".zshrc", ".zlogin", ".zlogout"})
            files << folder + QLatin1Char('/') + QLatin1String(name);
    for (const char* variable : {"ENV", "BASH_ENV"}) {
        appendUnique(files, qEnvironmentVariable(variable));
        appendUnique(files, variables.value(QLatin1String(variable)));
    }
    return files;
}

namespace {

// The system's own program `name` (never found through PATH, which may hold
// a folder a command writes); empty when it is not there.
QString systemProgram(const char* name) {
    return QStandardPaths::findExecutable(QLatin1String(name),
                                          {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// Asks the login shell (bounded; the app's own environment where it does
// not answer). The shell runs in a sandbox that only reads (read-only
// throughout, no network, no keyring, no session bus): its start-up files
// may run what a call left in a project (a program found by name on a
// folder of the project they add to PATH), and nothing of it may act
// outside. It starts in an empty folder, so that neither a relative PATH
// entry nor $PWD names a project; after its start-up files it runs only the
// system's own printf and env, by their paths.
LoginEnvironment readLoginEnvironment() {
    LoginEnvironment login;
    const QString shell = LoginShell::path();
    const QString printf = systemProgram("printf");
    const QString env = systemProgram("env");
    // After a line of its own: what the profile itself prints comes before.
    const QString marker =
        QStringLiteral("zorvan-login-") + QString::number(QRandomGenerator::global()->generate64(), 36);
    QByteArray output;
    if (!printf.isEmpty() && !env.isEmpty() && !ExitGate::closing()) {
        const std::optional<QByteArray> printed = CommandSandbox::readOnlyOutput(
            {shell, QStringLiteral("-l"), QStringLiteral("-c"),
             LoginShell::quote(printf) + QStringLiteral(" '\\n%s%s\\n' ") + marker +
                 QStringLiteral(" \"$ZDOTDIR\"; exec ") + LoginShell::quote(env) + QStringLiteral(" -0")},
            LoginShell::startFolder(), 5s);
        output = printed.value_or(QByteArray()).right(4 * 1024 * 1024);
    }
    const qsizetype at = output.lastIndexOf('\n' + marker.toLatin1());
    if (at >= 0) {
        const qsizetype lineEnd = output.indexOf('\n', at + 1);
        login.zdotdir =
            QFile::decodeName(output.mid(at + 1 + marker.size(), lineEnd - at - 1 - marker.size()));
        for (const QByteArray& entry : output.mid(lineEnd + 1).split('\0'))
            if (const qsizetype equals = entry.indexOf('='); equals > 0)
                login.variables.insert(QFile::decodeName(entry.left(equals)),
                                       QFile::decodeName(entry.mid(equals + 1)));
    }
    if (login.variables.isEmpty())
        login.variables = LoginShell::cleanEnvironment();
    // A relative entry is the current folder's, whichever: dropped. An entry
    // in a project is kept here (unlike the PATH the app's own processes
    // get): what the user's own shells find there makes that project
    // read-only.
    for (const QString& entry : login.variables.value(QStringLiteral("PATH")).split(QLatin1Char(':'))) {
        if (entry.startsWith(QLatin1Char('/')))
            appendUnique(login.path, entry);
        else if (entry.startsWith(QLatin1String("~/")) && login.home().startsWith(QLatin1Char('/')))
            appendUnique(login.path, login.home() + entry.mid(1));
    }
    return login;
}

// What the login environment was read from: the shell, the app's own
// environment, and the content of the start-up files (bounded).
QByteArray loginKey(const LoginEnvironment& login) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QFile::encodeName(LoginShell::path()) + '\0');
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
        hash.addData(entry.toUtf8() + '\0');
    for (const QString& file : login.startUpFiles()) {
        hash.addData(QFile::encodeName(file) + '\0');
        if (const auto text = BeneathPath::readRegularFile(file, 1024 * 1024))
            hash.addData(QCryptographicHash::hash(*text, QCryptographicHash::Sha256));
        hash.addData(QByteArrayView("\0", 1));
    }
    return hash.result();
}

// The login environment last read, and when to read it again: its start-up
// files changed, a project it has not judged yet
// (what the user made meanwhile, ~/bin, may be on PATH now), or a call or
// file write that could make a folder the start-up files add to PATH where
// it exists (read again in the background as it ends: the next call waits).
struct Login {
    std::mutex lock;
    bool read = false;
    QByteArray key;
    LoginEnvironment environment;
    QSet<QString> judged;
    std::shared_future<void> refreshing;
    bool again = false;                // asked for while a read was under way: read once more after it
    std::atomic<bool> readSoon{false}; // needed now: a read waiting for a quiet moment starts
};

// Never destroyed: a read under way (or a call's preparation waiting for
// one) may still use it while the process exits.
Login& loginState() {
    static auto* l = new Login;
    return *l;
}

} // namespace

LoginEnvironment LoginEnvironment::current(const QString& project) {
    Login& l = loginState();
    std::shared_future<void> refreshing;
    LoginEnvironment last;
    {
        std::lock_guard guard(l.lock);
        refreshing = l.refreshing;
        last = l.environment;
    }
    l.readSoon = true;
    if (refreshing.valid())
        refreshing.wait();
    if (ExitGate::closing())
        return last; // the app is exiting: nothing is read any more
    const QByteArray now = loginKey(last);
    std::lock_guard guard(l.lock);
    if (!l.read || now != l.key || (!project.isEmpty() && !l.judged.contains(project))) {
        if (now != l.key)
            l.judged.clear();
        l.environment = readLoginEnvironment();
        l.key = loginKey(l.environment);
        l.read = true;
    }
    if (!project.isEmpty())
        l.judged.insert(project);
    return l.environment;
}

namespace {

// Reads the environment on a thread of its own that nothing joins (the
// app's exit waits for a start-up file no longer than ExitGate lets it; Qt's
// pool would be waited for as long as the read takes), after `waited` holds
// (a quiet moment, or at once). Under the lock.
void readOnThread(Login& l, std::function<void()> waited) {
    auto done = std::make_shared<std::promise<void>>();
    l.refreshing = done->get_future().share();
    std::thread([done, waited = std::move(waited)] {
        const ExitGate::Pass pass;
        waited();
        Login& l = loginState();
        for (bool more = true; more && !ExitGate::closing();) {
            LoginEnvironment fresh = readLoginEnvironment();
            const QByteArray key = loginKey(fresh);
            std::lock_guard guard(l.lock);
            l.environment = std::move(fresh);
            l.key = key;
            l.read = true;
            more = std::exchange(l.again, false);
        }
        done->set_value();
    }).detach();
}

} // namespace

void LoginEnvironment::refresh() {
    Login& l = loginState();
    std::lock_guard guard(l.lock);
    if (l.refreshing.valid() && l.refreshing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // The read under way may have read the start-up files before what
        // called this wrote: one more follows it.
        l.again = true;
        return;
    }
    readOnThread(l, [] {});
}

void LoginEnvironment::readWhenIdle() {
    Login& l = loginState();
    std::lock_guard guard(l.lock);
    if (l.read || l.refreshing.valid())
        return;
    // A call that needs it meanwhile ends the wait for a quiet moment (current()).
    readOnThread(l, [] {
        ProcessorLoad::awaitQuiet(std::chrono::seconds(0), std::chrono::seconds(1), 30,
                                  [] { return ExitGate::closing() || loginState().readSoon.load(); });
    });
}
