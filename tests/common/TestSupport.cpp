/*
 * Captures log records through the logger's test sink, reruns the current test in child processes
 * under different keyring conditions, and reads memory figures and home folders from the system.
 * The child runs share one path: a marker and an environment are prepared, the program is started
 * with a filter for the one test, and its merged output and exit are handed back for the caller to
 * judge. Captured records are shared between the sink and the readers under one lock.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include <pwd.h>
#include <unistd.h>

namespace TestSupport {

LogCapture::LogCapture() {
    QLoggingCategory::setFilterRules(QStringLiteral("io.quintell.zorvan.*.debug=true"));
    // The sink holds a pointer to this object and may be called from whichever thread logs, so
    // each append takes the lock that readers take too.
    Log::setSinkForTesting([this](const Log::Record& record) {
        std::lock_guard guard(m_lock);
        m_records.push_back(record);
    });
}

LogCapture::~LogCapture() {
    // The sink is taken out first, because it writes to members that are gone once this destructor
    // ends.
    Log::setSinkForTesting({});
    QLoggingCategory::setFilterRules(QString());
}

Snapshot<Log::Record> LogCapture::records() const {
    // The copy is made under the lock and searched after it is released, so texts() and contains()
    // don't hold up threads that are logging.
    std::lock_guard guard(m_lock);
    return Snapshot<Log::Record>(m_records);
}

QStringList LogCapture::texts() const {
    QStringList out;
    for (const auto& r : records())
        out << r.text;
    return out;
}

bool LogCapture::contains(const QString& fragment) const {
    for (const auto& r : records())
        if (r.text.contains(fragment))
            return true;
    return false;
}

bool LogCapture::contains(const QString& category, const QString& fragment) const {
    for (const auto& r : records())
        if (r.category == category && r.text.contains(fragment))
            return true;
    return false;
}

QString testData(const QString& relative) {
    // A variable that is set but empty counts as not set, and the folder compiled into the program
    // is used.
    const QString root = qEnvironmentVariableIsEmpty("ZORVAN_TEST_DATA")
                             ? QStringLiteral(ZORVAN_TEST_DATA_DIR)
                             : qEnvironmentVariable("ZORVAN_TEST_DATA");
    return root + QLatin1Char('/') + relative;
}

// Returns the path on success and an empty string when the file can't be opened, as when its
// folder doesn't exist. An existing file is overwritten.
QString writeScript(const QString& path, const QString& body) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(body.toUtf8());
    f.close();
    // This replaces the whole mode instead of adding to it: the owner may read, write and run the
    // script, and nobody else may do anything.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

ChildRun rerunCurrentTest(const char* marker, ChildKeyring keyring) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=") + QString::fromUtf8(test->test_suite_name()) +
                           QLatin1Char('.') + QString::fromUtf8(test->name());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(marker), QStringLiteral("1"));
    // Declared before the child, so the folder is removed only after the QProcess has been
    // destroyed.
    QTemporaryDir scratch;
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (keyring == ChildKeyring::noSecretService) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/zorvan-bus"));
        env.remove(QStringLiteral("DISPLAY"));
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({filter});
    } else {
        const QDir root(scratch.path());
        root.mkpath(QStringLiteral("home/.local/share"));
        root.mkpath(QStringLiteral("home/.config"));
        root.mkpath(QStringLiteral("runtime"));
        // A runtime directory is expected to be open to its owner alone, so the mode is set
        // explicitly and doesn't depend on the umask.
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("home/.local/share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        child.setProgram(QStringLiteral("dbus-run-session"));
        // After "sh -c script", the next two arguments become $0 and $1, here the program's path
        // and the filter, so neither needs quoting inside the script. The exec puts the test
        // program in the shell's place, which makes its exit code the one dbus-run-session
        // reports.
        child.setArguments({QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("echo -n ci | gnome-keyring-daemon --unlock --components=secrets "
                                           "--daemonize >/dev/null; exec \"$0\" \"$1\""),
                            QCoreApplication::applicationFilePath(), filter});
    }
    child.setProcessEnvironment(env);
    child.start();
    const bool ended = child.waitForFinished(120000);
    ChildRun run;
    run.output = QString::fromUtf8(child.readAll());
    // A child that overran the two minutes, crashed or returned a code other than 0 has not
    // passed; its output so far is returned in each case.
    run.passed = ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return run;
}

void expectPassesInKeyringChildren(const char* noServiceMarker, const char* ownKeyringMarker,
                                   const QString& proof) {
    for (const auto& [marker, keyring] : {std::pair{noServiceMarker, ChildKeyring::noSecretService},
                                          std::pair{ownKeyringMarker, ChildKeyring::ownKeyring}}) {
        SCOPED_TRACE(marker);
        const ChildRun child = rerunCurrentTest(marker, keyring);
        EXPECT_TRUE(child.passed) << child.output.toStdString();
        // A test that skips itself also exits with 0, so the proof in the output is what shows
        // that the child got to the part that matters.
        EXPECT_TRUE(child.output.contains(proof)) << child.output.toStdString();
    }
}

bool lockKeyring() {
    QProcess lock;
    // secret-tool's own lock crashes in the Debian version.
    lock.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
    return lock.waitForFinished(30000) && lock.exitStatus() == QProcess::NormalExit && lock.exitCode() == 0;
}

long residentKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps a key from matching a longer one that starts the same way. For "VmRSS:
    // 5120 kB", cutting the name and trimming leaves "5120 kB", and the part before the space
    // gives 5120.
    const QByteArray name = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to this file makes Linux reset the peak to the current resident size. If it can't
    // be opened, the old peak stays and a later VmHWM reading may include earlier use.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QString viaUsersHome(const QString& target) {
    // A home that lies where its name says (no link on its way, so that
    // ".." leads where it reads) and that this process may pass through.
    const auto usable = [](const passwd* entry) {
        // A slash in the name would end the ~name part too early, and without search permission on
        // the home no path could lead through it.
        if (!entry || !entry->pw_name || !entry->pw_dir || entry->pw_dir[0] != '/' ||
            std::strchr(entry->pw_name, '/') || ::access(entry->pw_dir, X_OK) != 0)
            return false;
        const QString home = QFile::decodeName(entry->pw_dir);
        // The two paths are equal only when no symbolic link is involved. If /home/u were a link
        // to /data/u, "~u/.." would lead to /data and not to /home. cleanPath drops a trailing
        // slash that would otherwise spoil the comparison.
        return QFileInfo(home).isDir() && QFileInfo(home).canonicalFilePath() == QDir::cleanPath(home);
    };
    const auto via = [&target](const passwd* entry) {
        // With user u at /home/u, the target /tmp/x becomes "~u/../../tmp/x".
        return QStringLiteral("~") + QFile::decodeName(entry->pw_name) + QLatin1Char('/') +
               QDir(QFile::decodeName(entry->pw_dir)).relativeFilePath(target);
    };
    if (const passwd* own = ::getpwuid(::geteuid()); usable(own))
        return via(own);
    QString found;
    ::setpwent();
    while (const passwd* entry = ::getpwent())
        if (usable(entry)) {
            // The text is built before the next getpwent or endpwent call, since the entry points
            // to storage the library may reuse.
            found = via(entry);
            break;
        }
    ::endpwent();
    return found;
}

} // namespace TestSupport
