#include "sandbox/OutsideConfiguration.h"

#include "sandbox/BeneathPath.h"
#include "sandbox/GitConfigText.h"

#include "support/ProjectFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <vector>

#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 maxConfigBytes = 1024 * 1024;
constexpr int maxGitIncludeDepth = 10; // git's own limit
constexpr int maxSshIncludeDepth = 16; // ssh's own limit
constexpr std::size_t maxGlobMatches = 256;

// Whether git runs the value of configuration `key` (lower case) as a
// program, or takes it as a folder of programs.
bool namesProgram(const QString& key) {
    static const QRegularExpression programs(QStringLiteral(
        "^(core\\.(sshcommand|fsmonitor|hookspath|askpass|gitproxy|editor|pager)|sequence\\.editor|"
        "credential\\.(.*\\.)?helper|gpg\\.(.*\\.)?program|filter\\..*\\.(clean|smudge|process)|"
        "diff\\..*\\.(textconv|command)|diff\\.external|merge\\..*\\.driver)$"));
    return programs.match(key).hasMatch();
}

// `text` with `$NAME` and `${NAME}` replaced by the login environment's
// values (an unset one by nothing, as a shell does).
QString expanded(const QString& text, const LoginEnvironment& login) {
    static const QRegularExpression variable(
        QStringLiteral("\\$(?:\\{([A-Za-z_][A-Za-z0-9_]*)\\}|([A-Za-z_][A-Za-z0-9_]*))"));
    QString result;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = variable.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(from, match.capturedStart() - from);
        const QString name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        result += login.variable(name.toLatin1().constData());
        from = match.capturedEnd();
    }
    return result + text.mid(from);
}

// The home folder of the user `name` in the password database; empty where
// there is none.
QString homeOfUser(const QString& name) {
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (name.isEmpty() ||
        ::getpwnam_r(QFile::encodeName(name).constData(), &entry, buffer.data(), buffer.size(), &found) !=
            0 ||
        !found || !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return QFile::decodeName(found->pw_dir);
}

// `~name/…` in that user's home (`~/…` and `~` in `home`), as git and the
// shells expand it; none where the user is unknown or `path` has no tilde.
std::optional<QString> tildeExpanded(const QString& path, const QString& home) {
    if (!path.startsWith(QLatin1Char('~')))
        return std::nullopt;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString name = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString folder = name.isEmpty() ? home : homeOfUser(name);
    if (folder.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(folder + (slash < 0 ? QString() : path.mid(slash)));
}

class Reader {
public:
    explicit Reader(const LoginEnvironment& login)
        : m_login(login), m_home(login.home()), m_prefixes(gitPrefixes(login.path)) {}

    // A git configuration file and what it includes.
    void git(const QString& file, int depth) {
        const std::optional<QByteArray> text = firstRead(file, depth, maxGitIncludeDepth, m_read.gitFiles);
        if (!text)
            return;
        const QString base = QFileInfo(file).path();
        QStringList includes;
        GitConfigText::forEachEntry(*text, [&](const GitConfigText::Entry& entry) {
            // Every condition holds in some repository: read as if it applied.
            if ((entry.section == "include" || entry.section == "includeif") && entry.key == "path") {
                includes << placed(QFile::decodeName(entry.value), base);
                return;
            }
            QByteArray key = entry.section;
            if (!entry.subsection.isEmpty())
                key += '.' + entry.subsection;
            gitSetting(QString::fromUtf8(key + '.' + entry.key).toLower(), QFile::decodeName(entry.value),
                       base, depth);
        });
        for (const QString& include : includes)
            git(include, depth + 1);
    }

    // One setting: a program it names, or a file it includes.
    void gitSetting(const QString& key, const QString& value, const QString& base, int depth) {
        if (key == QLatin1String("include.path") ||
            (key.startsWith(QLatin1String("includeif.")) && key.endsWith(QLatin1String(".path")))) {
            for (const QString& include : placed(value, base))
                git(include, depth + 1);
        } else if (namesProgram(key)) {
            for (const QString& path : pathsInCommand(value, m_login))
                appendUnique(m_read.gitPrograms, path);
        }
    }

    // An ssh configuration file and what it includes; relative includes lie
    // in `base` (~/.ssh for the user's, /etc/ssh for the system's).
    void ssh(const QString& file, const QString& base, int depth) {
        const std::optional<QByteArray> text = firstRead(file, depth, maxSshIncludeDepth, m_read.sshFiles);
        if (!text)
            return;
        for (const QByteArray& rawLine : text->split('\n')) {
            const QString line = QString::fromUtf8(rawLine).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            static const QRegularExpression keyword(QStringLiteral("^([A-Za-z0-9]+)\\s*(?:=\\s*|\\s+)(.*)$"));
            const QRegularExpressionMatch match = keyword.match(line);
            if (!match.hasMatch())
                continue;
            const QString name = match.captured(1).toLower();
            const QString rest = match.captured(2);
            if (name == QLatin1String("include")) {
                for (const QString& pattern : words(rest))
                    sshInclude(pattern, base, depth);
            } else if (name == QLatin1String("proxycommand") || name == QLatin1String("localcommand") ||
                       name == QLatin1String("knownhostscommand") ||
                       name == QLatin1String("pkcs11provider") ||
                       name == QLatin1String("securitykeyprovider")) {
                sshProgram(rest);
            } else if (name == QLatin1String("match")) {
                const QStringList criteria = words(rest);
                for (qsizetype i = 0; i + 1 < criteria.size(); ++i)
                    if (criteria.at(i).compare(QLatin1String("exec"), Qt::CaseInsensitive) == 0)
                        sshProgram(criteria.at(++i));
            }
        }
    }

    OutsideConfiguration take() { return std::move(m_read); }

private:
    // Where git takes the include `value`; one it cannot place is kept as
    // written (see gitUnplaced).
    QStringList placed(const QString& value, const QString& base) {
        const std::optional<QStringList> paths = placedAsGitDoes(value, base, m_home, m_prefixes);
        if (!paths)
            appendUnique(m_read.gitUnplaced, value);
        return paths.value_or(QStringList());
    }

    // The text of `file`, listed in `read`, the first time it is met within
    // `maxDepth` includes (bounded; none for what is no regular file).
    std::optional<QByteArray> firstRead(const QString& file, int depth, int maxDepth, QStringList& read) {
        if (file.isEmpty() || depth > maxDepth || m_seen.contains(file))
            return std::nullopt;
        m_seen.insert(file);
        appendUnique(read, file);
        return BeneathPath::readRegularFile(file, maxConfigBytes);
    }

    // The arguments of an ssh line: words, double quotes grouping.
    static QStringList words(const QString& text) {
        QStringList found;
        QString word;
        bool quoted = false;
        bool any = false;
        for (const QChar c : text) {
            if (c == QLatin1Char('"')) {
                quoted = !quoted;
                any = true;
            } else if (!quoted && c.isSpace()) {
                if (any)
                    found << word;
                word.clear();
                any = false;
            } else {
                word += c;
                any = true;
            }
        }
        if (any)
            found << word;
        return found;
    }

    void sshProgram(const QString& command) {
        QString text = command;
        text.replace(QLatin1String("%d"), m_home);
        for (const QString& path : pathsInCommand(text, m_login))
            appendUnique(m_read.sshPrograms, path);
    }

    void sshInclude(const QString& raw, const QString& base, int depth) {
        QString pattern = expanded(raw, m_login);
        pattern.replace(QLatin1String("%d"), m_home);
        // ssh places `~/` as git does, and no other tilde.
        if (pattern.startsWith(QLatin1Char('~')) && pattern != QLatin1String("~") &&
            !pattern.startsWith(QLatin1String("~/")))
            return;
        pattern = placedAsGitDoes(pattern, base, m_home, {}).value_or(QStringList()).value(0);
        if (pattern.isEmpty())
            return;
        static const QRegularExpression wildcard(QStringLiteral("[*?\\[]"));
        const qsizetype at = pattern.indexOf(wildcard);
        if (at < 0)
            return ssh(pattern, base, depth + 1);
        // What a file made there later would add: the folder searched.
        appendUnique(m_read.sshFolders, pattern.left(pattern.lastIndexOf(QLatin1Char('/'), at)));
        glob_t matches{};
        if (::glob(QFile::encodeName(pattern).constData(), 0, nullptr, &matches) == 0)
            for (std::size_t i = 0; i < matches.gl_pathc && i < maxGlobMatches; ++i)
                ssh(QFile::decodeName(matches.gl_pathv[i]), base, depth + 1);
        ::globfree(&matches);
    }

    const LoginEnvironment& m_login;
    const QString m_home;
    const QStringList m_prefixes;
    QSet<QString> m_seen;
    OutsideConfiguration m_read;
};

} // namespace

QStringList pathsInCommand(const QString& command, const LoginEnvironment& login) {
    QStringList paths;
    const QString home = login.home();
    static const QRegularExpression separators(QStringLiteral("[\\s;|&()'\"`=!]+"));
    for (const QString& word : expanded(command, login).split(separators, Qt::SkipEmptyParts)) {
        QString path;
        if (word.startsWith(QLatin1Char('/')))
            path = QDir::cleanPath(word);
        else if (word.contains(QLatin1Char('/')))
            path = tildeExpanded(word, home).value_or(QString());
        if (path.size() > 1) // "/" names no program
            appendUnique(paths, path);
    }
    return paths;
}

std::optional<QStringList> placedAsGitDoes(const QString& value, const QString& base, const QString& home,
                                           const QStringList& prefixes) {
    if (value.isEmpty())
        return QStringList();
    if (value.startsWith(QLatin1Char('~'))) {
        const std::optional<QString> path = tildeExpanded(value, home);
        if (!path)
            return std::nullopt;
        return QStringList{*path};
    }
    // Only this form of git's: any other "%(" is a name like another.
    if (value.startsWith(QLatin1String("%(prefix)/"))) {
        if (prefixes.isEmpty())
            return std::nullopt;
        QStringList paths;
        for (const QString& prefix : prefixes)
            paths << QDir::cleanPath(prefix + value.mid(9));
        return paths;
    }
    return QStringList{
        QDir::cleanPath(value.startsWith(QLatin1Char('/')) ? value : base + QLatin1Char('/') + value)};
}

QStringList gitPrefixes(const QStringList& path) {
    QStringList prefixes;
    for (const QString& folder : path) {
        const QString git = folder + QStringLiteral("/git");
        struct stat info {};
        if (::stat(QFile::encodeName(git).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
            ::access(QFile::encodeName(git).constData(), X_OK) != 0)
            continue;
        const QString real = ProjectFolders::realLocation(git);
        appendUnique(prefixes, QFileInfo(QFileInfo(real).path()).path());
    }
    return prefixes;
}

OutsideConfiguration OutsideConfiguration::of(const LoginEnvironment& login) {
    Reader reader(login);
    // Git: the system's file, then the global ones (where the login shell's
    // variables say), then what the environment itself sets.
    const auto set = [&login](const char* name) { return !login.variable(name).isEmpty(); };
    if (!set("GIT_CONFIG_NOSYSTEM")) {
        const QString system = login.variable("GIT_CONFIG_SYSTEM");
        reader.git(system.isEmpty() ? QStringLiteral("/etc/gitconfig") : system, 0);
    }
    if (const QString global = login.variable("GIT_CONFIG_GLOBAL"); !global.isEmpty()) {
        for (const QString& file :
             placedAsGitDoes(global, QDir::currentPath(), login.home(), {}).value_or(QStringList()))
            reader.git(file, 0);
    } else {
        QString config = login.variable("XDG_CONFIG_HOME");
        if (config.isEmpty())
            config = login.home() + QStringLiteral("/.config");
        reader.git(config + QStringLiteral("/git/config"), 0);
        reader.git(login.home() + QStringLiteral("/.gitconfig"), 0);
    }
    const int count = login.variable("GIT_CONFIG_COUNT").toInt();
    for (int i = 0; i < count && i < 1024; ++i) {
        const QByteArray number = QByteArray::number(i);
        reader.gitSetting(login.variable(("GIT_CONFIG_KEY_" + number).constData()).toLower(),
                          login.variable(("GIT_CONFIG_VALUE_" + number).constData()), login.home(), 0);
    }
    // As git quotes them there ('key'='value' …), includes followed.
    GitConfigText::forEachParameter(QFile::encodeName(login.variable("GIT_CONFIG_PARAMETERS")),
                                    [&](const QByteArray& key, const std::optional<QByteArray>& value) {
                                        if (value)
                                            reader.gitSetting(QString::fromUtf8(key).toLower(),
                                                              QFile::decodeName(*value), login.home(), 0);
                                    });
    for (const char* command : {"GIT_SSH_COMMAND", "GIT_SSH"})
        reader.gitSetting(QStringLiteral("core.sshcommand"), login.variable(command), login.home(), 0);

    // Ssh: the user's file where ssh finds it (the password database's home
    // folder) and where HOME says, and the system's.
    QStringList homes{login.home(), QDir::homePath()};
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        homes << QFile::decodeName(entry->pw_dir);
    for (const QString& home : homes)
        reader.ssh(QDir::cleanPath(home + QStringLiteral("/.ssh/config")), home + QStringLiteral("/.ssh"), 0);
    reader.ssh(QStringLiteral("/etc/ssh/ssh_config"), QStringLiteral("/etc/ssh"), 0);
    return reader.take();
}
