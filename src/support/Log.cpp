/*
 * Writes log records to stderr, or to a replaceable sink, filtered through one Qt logging category
 * per log category. A traced call enters at traceFromSignature, which finds its logger in a
 * per-thread table, stops if debug is off, and otherwise splits the signature and lets trace build
 * the text for detail::write. Loggers sit in a shared cache under one mutex, the sink under
 * another. detail::write does not test the level, so that check belongs before the call. The
 * subsystem name is fixed at first use, so an organization domain has to be set before anything
 * logs.
 */
#include "support/Log.h"

#include "support/Endpoints.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QThread>

#include <unordered_map>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace Log {
namespace {

const QLatin1String kSourceExtension(".cpp");

struct LoggerEntry {
    QByteArray name; // QLoggingCategory keeps the pointer, so the bytes live here
    std::unique_ptr<QLoggingCategory> category;
};

// Entries are allocated one by one, so a rehash moves only pointers and references given out by
// detail::logger stay valid.
struct LoggerCache {
    std::mutex lock;
    QHash<QString, LoggerEntry*> loggers; // entries are never removed
};

LoggerCache& loggerCache() {
    static LoggerCache* cache = new LoggerCache; // lives until the process ends
    return *cache;
}

// Guards the sink and also keeps stderr lines from different threads apart. It is not recursive
// and is held while the sink runs, so a sink must not log through detail::write itself.
std::mutex sinkLock;
std::function<void(const Record&)>& sink() {
    static auto* s = new std::function<void(const Record&)>;
    return *s;
}

const char* levelName(Level level) {
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Notice:
        return "notice";
    case Level::Error:
        return "error";
    }
    return "";
}

} // namespace

const QString& logSubsystem() {
    static const QString subsystem = [] {
        // The application's identifier when it has set one, else the built-in one.
        const QString domain = QCoreApplication::organizationDomain();
        return domain.isEmpty() ? QStringLiteral("io.quintell.zorvan") : domain;
    }();
    return subsystem;
}

// "support/Log.cpp" gives "Log"; a text with nothing between its slashes gives "app".
QString logCategory(QStringView fileID) {
    QStringView last;
    for (QStringView piece : fileID.tokenize(u'/', Qt::SkipEmptyParts))
        last = piece;
    if (last.isEmpty())
        return QStringLiteral("app");
    if (last.endsWith(kSourceExtension))
        last.chop(kSourceExtension.size());
    return last.toString();
}

QString traceTypePrefix(QStringView typeName) {
    QStringView name = typeName;
    // The arguments go before the lookup, so "Optional<int>" matches "Optional" and gets no
    // prefix, while "Site<int>" becomes "Site.".
    const qsizetype lt = name.indexOf(u'<');
    if (lt >= 0)
        name = name.left(lt);
    static const QStringList skipped = {QStringLiteral("ModifiedContent"), QStringLiteral("TupleView"),
                                        QStringLiteral("AnyView"),         QStringLiteral("Group"),
                                        QStringLiteral("ForEach"),         QStringLiteral("Optional")};
    if (name.isEmpty() || name.startsWith(u'_') || skipped.contains(name))
        return {};
    return name.toString() + QLatin1Char('.');
}

namespace {
thread_local QString givenThreadName;
}

void setThreadName(const QString& name) {
    givenThreadName = name;
    // Linux allows 15 bytes plus the terminator and refuses a longer name, so the system's copy is
    // cut; givenThreadName keeps it whole.
    pthread_setname_np(pthread_self(), name.toLocal8Bit().left(15).constData());
}

QString currentThreadLabel() {
    // On Linux the main thread's id is the process id.
    if (gettid() == getpid())
        return QStringLiteral("main");
    if (!givenThreadName.isEmpty())
        return givenThreadName;
    // Qt names the threads of a pool itself; those are not names anyone gave.
    if (QThread* thread = QThread::currentThread();
        thread && !thread->objectName().isEmpty() && thread->objectName() != QLatin1String("Thread (pooled)"))
        return thread->objectName();
    return QStringLiteral("bg");
}

namespace detail {

const QLoggingCategory& logger(const QString& category) {
    LoggerCache& cache = loggerCache();
    // Lookup and insertion share one lock, so two threads asking for a new category get the same
    // logger.
    std::lock_guard guard(cache.lock);
    auto it = cache.loggers.constFind(category);
    if (it != cache.loggers.constEnd())
        return *it.value()->category;
    auto* entry = new LoggerEntry;
    entry->name = (logSubsystem() + QLatin1Char('.') + category).toUtf8();
    // Info and above are on by default; debug needs a logging rule.
    entry->category = std::make_unique<QLoggingCategory>(entry->name.constData(), QtInfoMsg);
    cache.loggers.insert(category, entry);
    return *entry->category;
}

// Notice follows Qt's info switch and Error its critical switch, so logging rules address them by
// those names.
bool enabled(const QLoggingCategory& logger, Level level) {
    switch (level) {
    case Level::Debug:
        return logger.isDebugEnabled();
    case Level::Notice:
        return logger.isInfoEnabled();
    case Level::Error:
        return logger.isCriticalEnabled();
    }
    return false;
}

void write(const QLoggingCategory&, Level level, const QString& category, const QString& text) {
    std::lock_guard guard(sinkLock);
    if (sink()) {
        sink()(Record{level, logSubsystem(), category, text});
        return;
    }
    // The four-argument arg() fills its places in one pass, so a "%1" inside the message text
    // stays as it is.
    const QByteArray line = QStringLiteral("%1 %2 <%3> %4\n")
                                .arg(logSubsystem(), category, QLatin1String(levelName(level)), text)
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

QString locationText(QStringView fileID, long long line) {
    return QLatin1Char('(') + logCategory(fileID) + kSourceExtension + QLatin1Char(':') +
           QString::number(line) + QLatin1Char(')');
}

QString redact(const QString& text) {
    return text.contains(QLatin1String("://")) ? Endpoints::redactUrls(text) : text;
}

QString resolveCategory(const std::optional<QString>& category, QStringView fileID) {
    return category ? *category : logCategory(fileID);
}

} // namespace detail

// Asking about a new category creates its logger, which raises loggerCountForTesting.
bool isEnabled(Level level, const QString& category) {
    return detail::enabled(detail::logger(category), level);
}

int loggerCountForTesting() {
    LoggerCache& cache = loggerCache();
    std::lock_guard guard(cache.lock);
    return int(cache.loggers.size());
}

// Waits for a record being delivered, so the old sink is not called again once this returns. An
// empty function brings stderr back.
void setSinkForTesting(std::function<void(const Record&)> newSink) {
    std::lock_guard guard(sinkLock);
    sink() = std::move(newSink);
}

void trace(QStringView typeName, const std::optional<QString>& category, QStringView fileID,
           QStringView function, const QString& details) {
    const QString cat = detail::resolveCategory(category, fileID);
    const QLoggingCategory& lg = detail::logger(cat);
    if (!detail::enabled(lg, Level::Debug))
        return;
    QString text = QLatin1Char('[') + currentThreadLabel() + QStringLiteral("] \u2192 ") +
                   traceTypePrefix(typeName) + function.toString();
    if (!details.isEmpty())
        text += QLatin1Char(' ') + details;
    detail::write(lg, Level::Debug, cat, text);
}

// For the signature below the result is {"Type<T>", "name(const QString&)"}: return type,
// namespace and trailing qualifiers fall away. Without a parameter list the whole text comes back
// as the function.
std::pair<QString, QString> splitSignature(QStringView pretty) {
    // "QCoro::Task<int> ns::Type<T>::name(const QString&) const [with T = int]"
    qsizetype open = -1;
    int depth = 0;
    // The parameter list opens at the first '(' outside angle brackets that
    // follows the qualified name.
    for (qsizetype i = 0; i < pretty.size(); ++i) {
        const QChar c = pretty[i];
        if (c == u'<')
            ++depth;
        else if (c == u'>')
            --depth;
        else if (c == u'(' && depth == 0) {
            open = i;
            break;
        }
    }
    if (open < 0)
        return {{}, pretty.toString()};
    // Matching ')' of the parameter list.
    qsizetype close = -1;
    // Counting nested parentheses keeps "(void (*)(int))" whole; if the list is never closed, mid
    // takes the rest of the text.
    int parens = 0;
    for (qsizetype i = open; i < pretty.size(); ++i) {
        if (pretty[i] == u'(')
            ++parens;
        else if (pretty[i] == u')' && --parens == 0) {
            close = i;
            break;
        }
    }
    const QString params = pretty.mid(open, close < 0 ? -1 : close - open + 1).toString();
    // The qualified name runs back from '(' to the last blank outside brackets.
    qsizetype start = open;
    // Walking backwards, '>' opens a bracket and '<' closes it, so the blank in "Map<int,
    // T>::find" does not end the name. '*' and '&' stop the walk too, for a return type written as
    // in "char *name".
    depth = 0;
    while (start > 0) {
        const QChar c = pretty[start - 1];
        if (c == u'>')
            ++depth;
        else if (c == u'<')
            --depth;
        else if ((c == u' ' || c == u'*' || c == u'&') && depth == 0)
            break;
        --start;
    }
    const QStringView qualified = pretty.mid(start, open - start);
    // Split "ns::Type<T>::name" at the last "::" outside angle brackets.
    qsizetype sep = -1;
    depth = 0;
    // Later matches overwrite sep, so the last separator wins; stopping one short keeps the look
    // at i + 1 in range.
    for (qsizetype i = 0; i + 1 < qualified.size(); ++i) {
        const QChar c = qualified[i];
        if (c == u'<')
            ++depth;
        else if (c == u'>')
            --depth;
        else if (c == u':' && qualified[i + 1] == u':' && depth == 0)
            sep = i;
    }
    if (sep < 0)
        return {{}, qualified.toString() + params};
    QStringView owner = qualified.left(sep);
    // Keep the innermost type name, without its namespaces.
    qsizetype ownerStart = 0;
    depth = 0;
    for (qsizetype i = 0; i + 1 < owner.size(); ++i) {
        const QChar c = owner[i];
        if (c == u'<')
            ++depth;
        else if (c == u'>')
            --depth;
        else if (c == u':' && owner[i + 1] == u':' && depth == 0)
            ownerStart = i + 2;
    }
    return {owner.mid(ownerStart).toString(), qualified.mid(sep + 2).toString() + params};
}

void traceFromSignature(const char* prettyFunction, bool member, QStringView fileID, const QString& details) {
    // Every operation traces its entry, mostly with debug off: the category
    // of a call site is looked up once per thread (its file identifier is a
    // literal, so its text stays where it is; the text is compared to be sure).
    struct Site {
        QString fileID;
        QString category;
        const QLoggingCategory* logger;
    };
    // One table per thread needs no lock. The key is an address, so a different text at the same
    // address fails the comparison and replaces the entry.
    thread_local std::unordered_map<const void*, Site> sites;
    auto site = sites.find(fileID.data());
    if (site == sites.end() || site->second.fileID != fileID) {
        QString category = logCategory(fileID);
        const QLoggingCategory* found = &detail::logger(category);
        site =
            sites.insert_or_assign(fileID.data(), Site{fileID.toString(), std::move(category), found}).first;
    }
    const QLoggingCategory& lg = *site->second.logger;
    if (!detail::enabled(lg, Level::Debug))
        return;
    const QString& cat = site->second.category;
    // Done only after the level check, so with debug off a repeated call costs little more than a
    // table lookup and a text comparison.
    auto [type, function] = splitSignature(QString::fromUtf8(prettyFunction));
    // For a free function "ns::f()" the split yields "ns" as the type, so member decides whether
    // that part is shown.
    trace(member ? QStringView(type) : QStringView(), cat, fileID, function, details);
}

double continuousClockMs() {
    // CLOCK_BOOTTIME also runs while the machine is suspended and does not jump when the wall
    // clock is set. A reading of 2 s and 500000 ns becomes 2000.5.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The name "load" with 12.34 gives "load took 12.3 ms elapsed, waiting included".
QString measureText(QStringView name, double milliseconds) {
    return name.toString() + QStringLiteral(" took ") + QString::asprintf("%.1f", milliseconds) +
           QStringLiteral(" ms elapsed, waiting included");
}

} // namespace Log
