/*
 * Runs self-update for the application: it checks the feed on a timer or on request, keeps the
 * result as a status, and installs an offered release. A check goes through fetchLatest and ends
 * in setStatus, and installAvailableUpdate starts only from the status "available", prepares and
 * hands off through the installer, then quits. Checks and installs are coroutines on one thread
 * that can interleave at each co_await, so they look again at the object, the status and the loop
 * generation after waiting. start first reports how the last install ended and then begins the
 * loop.
 */
#include "update/AppUpdateStore.h"

#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/ErrorText.h"
#include "support/Http.h"
#include "support/Log.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateInstaller.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// Limits the transfer separately from the deadline below, which bounds the reading of the whole
// record.
constexpr auto kFeedTimeout = std::chrono::seconds(20);
// However steadily a feed trickles, its record is read within this.
constexpr auto kFeedDeadline = std::chrono::seconds(60);
// A feed record is a few hundred bytes; anything far larger is no record.
constexpr qint64 kMaxFeedBytes = 1 << 20;

struct ReplyDeleter {
    // Deletion is left to the event loop, because Qt forbids deleting a reply directly while one
    // of its own signals is being handled.
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

QUrl& feedOverride() {
    // The constructor reads this once, so an override has to be set before the store is created.
    static QUrl endpoint;
    return endpoint;
}

// os-release's NAME, else "Linux".
QString systemName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.read(65536).split('\n');
        for (const QByteArray& line : lines) {
            // Only a line that begins with NAME= matches, so PRETTY_NAME= is passed over.
            if (!line.startsWith("NAME="))
                continue;
            QString value = QString::fromUtf8(line.mid(5)).trimmed();
            // Strips one pair of equal quotes: 'Abc' has five characters, and the middle three
            // remain. The size test keeps a lone quote character from being taken for a pair.
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty())
                return value;
        }
        // The first file that opens decides. The second is a fallback for a missing or unreadable
        // first one, not for one without a name.
        break;
    }
    return QStringLiteral("Linux");
}

QString descriptionOf(const std::exception& error) {
    // An AppUpdateError carries its own description; any other exception gets the general wording.
    if (const auto* update = dynamic_cast<const AppUpdateError*>(&error))
        return update->description();
    return ErrorText::describe(error);
}

} // namespace

AppUpdateStore::AppUpdateStore(Options options, QObject* parent)
    : QObject(parent), m_firstDelay(options.firstDelay), m_interval(options.interval),
      m_quit(std::move(options.quit)) {
    m_installer = new AppUpdateInstaller(options.runningFolder, this);
    Z_TRACE();
    // The first address that is not empty wins: the option, then the test override, then what
    // Endpoints returns for the feed with the built-in default.
    m_endpoint = !options.endpoint.isEmpty() ? options.endpoint
                 : !feedOverride().isEmpty()
                     ? feedOverride()
                     : Endpoints::url(Endpoints::updateFeed, defaultEndpoint().toString());
    m_currentVersion = !options.version.isEmpty() ? options.version : QCoreApplication::applicationVersion();
    if (m_currentVersion.isEmpty())
        m_currentVersion = QStringLiteral("0");
    m_currentBuild = !options.build.isEmpty() ? options.build
                     : QCoreApplication::instance()
                         ? QCoreApplication::instance()->property(buildProperty).toString()
                         : QString();
    // "0" stands in for an unknown build, and every build with a number above 0 compares as newer
    // than it.
    if (m_currentBuild.isEmpty())
        m_currentBuild = QStringLiteral("0");
    if (!m_quit)
        m_quit = [] { QCoreApplication::quit(); };
    // Only the cheap checks run at construction. The trial exchange waits for
    // installAvailableUpdate, which may still turn m_canInstall off.
    m_installBlocker = m_installer->installBlocker().value_or(QString());
    m_canInstall = m_installBlocker.isEmpty();

    AppSettings settings;
    const QVariant automatic = settings.value(QLatin1String(checksAutomaticallyKey));
    // A setting that was never stored means on.
    m_checksAutomatically = automatic.isValid() ? automatic.toBool() : true;
    const QVariant last = settings.value(QLatin1String(lastCheckKey));
    // A stored value that is not a valid date is ignored, leaving the last check unset.
    if (last.typeId() == QMetaType::QDateTime && last.toDateTime().isValid())
        m_lastCheck = last.toDateTime();

    m_loopTimer = new QTimer(this);
    // Single shot, because runLoopCheck starts the timer again only after its check has ended;
    // checks of the loop thus do not pile up behind a slow feed.
    m_loopTimer->setSingleShot(true);
    connect(m_loopTimer, &QTimer::timeout, this, [this] { runLoopCheck(m_loopGeneration); });
}

AppUpdateStore::AppUpdateStore() : AppUpdateStore(Options{}) {}

AppUpdateStore::~AppUpdateStore() = default;

void AppUpdateStore::overrideFeedForTests(const QUrl& endpoint) {
    feedOverride() = endpoint;
}

QUrl AppUpdateStore::defaultEndpoint() {
    static const QUrl endpoint(QStringLiteral(ZORVAN_UPDATE_FEED));
    return endpoint;
}

void AppUpdateStore::setStatus(Status status) {
    // An equal status is dropped, so statusChanged is emitted for real changes only.
    if (status == m_status)
        return;
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

bool AppUpdateStore::busyInstalling() const {
    return m_status.kind == Status::Kind::downloading || m_status.kind == Status::Kind::installing;
}

void AppUpdateStore::setChecksAutomatically(bool on) {
    Z_TRACE();
    // Stored even when the value is unchanged, which turns the default into an explicit choice.
    AppSettings().setValue(QLatin1String(checksAutomaticallyKey), on);
    const bool changed = on != m_checksAutomatically;
    m_checksAutomatically = on;
    // The loop does not follow the setting alone: where this copy cannot be replaced, the setting
    // is kept but no loop starts.
    if (on && !m_loopRunning && m_canInstall)
        startLoop();
    else if (!on)
        stopLoop();
    if (changed)
        Q_EMIT checksAutomaticallyChanged();
}

void AppUpdateStore::start() {
    Z_TRACE();
    if (m_loopRunning)
        return;
    // Read before the repair begins, so that the repair, which judges by what is on disk, has the
    // last word.
    if (const auto outcome = m_installer->consumeLastOutcome())
        reportInstallOutcome(outcome->succeeded, outcome->message);
    // start can be called again while no loop runs, for example with automatic checks off. The
    // flag keeps the repair to one run per store.
    if (m_installer->runsFromReleaseFolder() && !m_repairStarted) {
        m_repairStarted = true;
        // Not awaited: it runs on while the loop starts, and it catches and logs its own
        // exceptions.
        repairInterruptedInstall();
    }
    // A copy that cannot replace itself has nothing to gain from a check it
    // did not ask for ("Check Now" still reads the feed).
    if (m_checksAutomatically && m_canInstall)
        startLoop();
}

QCoro::Task<> AppUpdateStore::repairInterruptedInstall() {
    Z_TRACE();
    QPointer<AppUpdateStore> self(this);
    std::optional<AppUpdateInstaller::Outcome> outcome;
    try {
        outcome = co_await m_installer->repairInterruptedInstall();
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("repairing an interrupted install failed: ") + descriptionOf(error));
    }
    if (!self || !outcome)
        co_return;
    // What the install left beside the running folder says more than the
    // outcome file, which the script wrote before it was cut short.
    if (outcome->succeeded && m_lastInstallFailure) {
        m_lastInstallFailure.reset();
        Q_EMIT lastInstallFailureChanged();
    }
    reportInstallOutcome(outcome->succeeded, outcome->message);
}

void AppUpdateStore::reportInstallOutcome(bool succeeded, const QString& message) {
    if (succeeded) {
        // Success is only logged and does not clear an earlier failure; the repair does that
        // itself before it calls this.
        Z_LOG_NOTICE(QStringLiteral("previous install succeeded"));
        return;
    }
    Z_LOG_ERROR(QStringLiteral("previous install failed: ") + message);
    // An unset failure differs from any text, even an empty one, so the first failure is always
    // announced, while the same message again is not.
    if (m_lastInstallFailure != message) {
        m_lastInstallFailure = message;
        Q_EMIT lastInstallFailureChanged();
    }
}

void AppUpdateStore::startLoop() {
    Z_TRACE();
    // The callers make sure that no loop is running. The new generation disowns a check still
    // waiting from an earlier loop.
    ++m_loopGeneration;
    m_loopRunning = true;
    m_loopTimer->start(m_firstDelay);
    Q_EMIT loopChanged();
}

void AppUpdateStore::stopLoop() {
    if (!m_loopRunning)
        return;
    // Stopping the timer does not end a check already under way. The raised generation keeps that
    // check from starting the timer again.
    ++m_loopGeneration;
    m_loopRunning = false;
    m_loopTimer->stop();
    Q_EMIT loopChanged();
}

QCoro::Task<> AppUpdateStore::runLoopCheck(int generation) {
    QPointer<AppUpdateStore> self(this);
    co_await check(false);
    // The next wait is measured from the end of this check, unless the loop
    // was stopped (or stopped and started anew) meanwhile.
    if (!self || !m_loopRunning || generation != m_loopGeneration)
        co_return;
    m_loopTimer->start(m_interval);
}

QCoro::Task<> AppUpdateStore::check(bool force) {
    Z_TRACE();
    // An install owns the status and the work folder, so a check during one does nothing, not even
    // when forced.
    if (busyInstalling())
        co_return;
    // No download runs now: a partial one is a leftover (of a crash, say).
    m_installer->removePartialDownloads();
    QPointer<AppUpdateStore> self(this);
    setStatus(Status::of(Status::Kind::checking));
    std::optional<AppUpdateRelease> release;
    QString failure;
    try {
        release = co_await fetchLatest();
    } catch (const std::exception& error) {
        // The failure is kept as text and handled after the catch block, where the object's
        // survival is tested first.
        failure = descriptionOf(error);
    }
    if (!self)
        co_return;
    if (!release) {
        Z_LOG_ERROR(QStringLiteral("check failed: ") + failure);
        // A download that started while this check waited keeps its status.
        if (!busyInstalling())
            setStatus(Status::failed(failure, force));
        co_return;
    }
    // Only a feed that was read and found valid counts as a check; a failed attempt leaves the old
    // time.
    const QDateTime now = QDateTime::currentDateTime();
    AppSettings().setValue(QLatin1String(lastCheckKey), now);
    if (m_lastCheck != now) {
        m_lastCheck = now;
        Q_EMIT lastCheckChanged();
    }
    // Two checks can overlap. The first may offer a release whose install begins while the second
    // still waits, and the second must then not overwrite the download's status.
    if (busyInstalling())
        co_return;
    if (!release->isNewer(m_currentBuild)) {
        setStatus(Status::of(Status::Kind::upToDate));
    } else if (!release->runsOnCurrentSystem()) {
        setStatus(Status::failed(systemRequirementText(*release), force));
    } else if (!force && AppSettings().value(QLatin1String(skippedBuildKey)).toString() == release->build) {
        setStatus(Status::of(Status::Kind::upToDate));
    } else {
        Z_LOG_NOTICE(QStringLiteral("update available, %1 (%2)").arg(release->version, release->build));
        setStatus(Status::available(*release));
    }
}

QCoro::Task<AppUpdateRelease> AppUpdateStore::fetchLatest() {
    Z_TRACE();
    // Tested before any request goes out, since the address can come from an option or an override
    // as well as from the default.
    if (!Endpoints::isAllowed(m_endpoint))
        throw AppUpdateError::feedUnreachable(QStringLiteral("The update feed address must use HTTPS."));
    QNetworkRequest request(m_endpoint);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setRawHeader("Accept", "application/json");
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(Http::manager().get(request));
    Http::setTransferTimeout(reply.get(), kFeedTimeout);
    Http::setDeadline(reply.get(), kFeedDeadline);
    // A body far larger than any record is cut off as it comes, not held,
    // whatever the GUI thread is doing meanwhile.
    Http::setAnswerLimit(reply.get(), kMaxFeedBytes);
    const Http::Outcome outcome = co_await Http::finished(reply.get());
    // Comes before the general failure, so that an answer over the limit is reported as a
    // malformed feed and not as an unreachable one.
    if (Http::tooLarge(reply.get()))
        throw AppUpdateError::feedMalformed();
    if (outcome.failure)
        throw AppUpdateError::feedUnreachable(*outcome.failure);
    // The transfer can succeed while the server answers with an error page, whose body must not be
    // decoded as a record.
    if (outcome.status < 200 || outcome.status > 299)
        throw AppUpdateError::feedUnreachable(QStringLiteral("The server answered %1.").arg(outcome.status));
    const AppUpdateRelease release = AppUpdateRelease::decode(Http::answer(reply.get()));
    // decode vouches for types only. With this test, a release that reaches the status has an
    // https URL and a digest of 64 hexadecimal digits.
    if (!release.isValid())
        throw AppUpdateError::feedMalformed();
    co_return release;
}

QString AppUpdateStore::systemRequirementText(const AppUpdateRelease& release) {
    const QString system = systemName();
    // The name comes from the running system, not from the feed: on "Linux", a minimum of 6.1
    // gives "Linux 6.1".
    const QString minimum = release.minimumSystemVersion
                                ? system + QLatin1Char(' ') + *release.minimumSystemVersion
                                : QStringLiteral("a newer ") + system;
    return QStringLiteral("Zorvan %1 needs %2 or later.").arg(release.version, minimum);
}

void AppUpdateStore::skip(const AppUpdateRelease& release) {
    Z_TRACE();
    // One build is remembered at a time, so skipping another replaces it.
    AppSettings().setValue(QLatin1String(skippedBuildKey), release.build);
    setStatus(Status::of(Status::Kind::upToDate));
}

QCoro::Task<> AppUpdateStore::installAvailableUpdate() {
    Z_TRACE();
    if (m_status.kind != Status::Kind::available || !m_canInstall)
        co_return;
    // A copy, because the next setStatus replaces m_status and the release inside it.
    const AppUpdateRelease release = m_status.release;
    // Nothing is downloaded for a place that cannot be replaced.
    try {
        m_installer->assertReplaceable();
    } catch (const AppUpdateError& error) {
        const QString description = error.description();
        Z_LOG_ERROR(QStringLiteral("install failed: ") + description);
        // The trial exchange found what the cheap checks could not. Installing is switched off for
        // this store and the loop stops with it, as its checks would offer nothing that can be
        // installed.
        m_installBlocker = description;
        m_canInstall = false;
        stopLoop();
        Q_EMIT canInstallChanged();
        setStatus(Status::failed(description));
        co_return;
    }
    // Set before the first wait, so that busyInstalling holds off checks from the moment the
    // download begins.
    setStatus(Status::downloading(0));
    QPointer<AppUpdateStore> self(this);
    bool staged = false;
    try {
        // Each report is applied on its own turn of the main thread.
        auto progress = [self](double fraction) {
            // The lambda runs on the application object's thread, and the pointer is tested there,
            // when the report is applied, not when it is sent.
            QTimer::singleShot(0, QCoreApplication::instance(), [self, fraction] {
                if (self)
                    self->reportDownload(fraction);
            });
        };
        const AppUpdateInstaller::Staged prepared =
            co_await m_installer->prepare(release, m_currentBuild, progress);
        if (!self)
            co_return;
        // From here on a failure comes from the hand-off and leaves a staged folder to remove.
        staged = true;
        setStatus(Status::of(Status::Kind::installing));
        m_installer->handOff(prepared);
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        // A release that is not handed off is of no further use.
        if (staged)
            m_installer->removeStaged();
        const QString description = descriptionOf(error);
        Z_LOG_ERROR(QStringLiteral("install failed: ") + description);
        setStatus(Status::failed(description));
        co_return;
    }
    Z_LOG_NOTICE(QStringLiteral("quitting for the installer"));
    // Reached only after a successful hand-off. The script is waiting for this process to end, so
    // the replacement begins once quitting is complete.
    m_quit();
}

void AppUpdateStore::dismissInstallFailure() {
    Z_TRACE();
    if (!m_lastInstallFailure)
        return;
    m_lastInstallFailure.reset();
    Q_EMIT lastInstallFailureChanged();
}

void AppUpdateStore::reportDownload(double fraction) {
    Z_TRACE();
    // Reports are queued, so one may arrive after the status has moved on to installing or failed;
    // it must not bring the download back.
    if (m_status.kind != Status::Kind::downloading)
        return;
    const double old = m_status.fraction;
    // Steps below one percent are dropped to spare the listeners: from 0.50, a report of 0.505 is
    // ignored and 0.52 is shown. A smaller fraction than the shown one is dropped too, and values
    // above 1 are shown as 1.
    if (fraction >= 1.0 || fraction - old >= 0.01)
        setStatus(Status::downloading(std::min(fraction, 1.0)));
}
