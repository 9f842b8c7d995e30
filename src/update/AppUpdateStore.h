#pragma once

// The model of self-update: the running build, the feed check (on demand,
// and while automatic checks are on 5 s after start() and then 6 hours after
// each check ends), the build the user skipped, the download and install of
// an offered build through the installer, and the previous install's outcome
// once per launch. The Updates section and the menu command render and drive
// it through its properties and change signals.
//
// Its three settings live in the application's settings file:
// AppUpdate.checksAutomatically, AppUpdate.lastCheck, AppUpdate.skippedBuild.

#include "update/AppUpdateRelease.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class AppUpdateInstaller;
class QTimer;

class AppUpdateStore : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { available, downloading, failed, idle, checking, upToDate, installing };
        Kind kind = Kind::idle;
        AppUpdateRelease release; // available
        double fraction = 0;      // downloading, 0 to 1
        QString message;          // failed
        // failed: whether the user asked for what failed; a check that ran
        // by itself is no cause for alarm.
        bool asked = true;

        static Status available(AppUpdateRelease release) {
            return {Kind::available, std::move(release), 0, {}};
        }
        static Status downloading(double fraction) { return {Kind::downloading, {}, fraction, {}}; }
        static Status failed(QString message, bool asked = true) {
            return {Kind::failed, {}, 0, std::move(message), asked};
        }
        static Status of(Kind kind) { return {kind, {}, 0, {}}; }
        bool operator==(const Status& other) const = default;
    };

    struct Options {
        // The feed address; empty: the setting AppUpdate.feedURL, else the
        // address this build was made with.
        QUrl endpoint;
        // The running version and build; empty: the application's version
        // and the build named by the application property `buildProperty`.
        QString version;
        QString build;
        // The folder this executable runs from (tests); empty: the real one.
        QString runningFolder;
        std::chrono::milliseconds firstDelay = std::chrono::seconds(5);
        std::chrono::milliseconds interval = std::chrono::hours(6);
        // Ends the application once the install script has taken over.
        std::function<void()> quit;
    };

    static constexpr auto checksAutomaticallyKey = "AppUpdate.checksAutomatically";
    static constexpr auto lastCheckKey = "AppUpdate.lastCheck";
    static constexpr auto skippedBuildKey = "AppUpdate.skippedBuild";
    // The application property that carries this build's identifier.
    static constexpr auto buildProperty = "zorvanBuild";

    AppUpdateStore();
    explicit AppUpdateStore(Options options, QObject* parent = nullptr);
    ~AppUpdateStore() override;

    static QUrl defaultEndpoint();
    // Stores made without an endpoint ask this one instead (tests of the
    // windows, which must not reach the network).
    static void overrideFeedForTests(const QUrl& endpoint);

    const Status& status() const { return m_status; }
    const std::optional<QDateTime>& lastCheck() const { return m_lastCheck; }
    const std::optional<QString>& lastInstallFailure() const { return m_lastInstallFailure; }
    bool checksAutomatically() const { return m_checksAutomatically; }
    // Writes the setting every time; on starts the loop unless it runs (or
    // this copy cannot install), off stops it at once.
    void setChecksAutomatically(bool on);
    const QString& currentVersion() const { return m_currentVersion; }
    const QString& currentBuild() const { return m_currentBuild; }
    const QUrl& endpoint() const { return m_endpoint; }
    // Whether automatic checking runs.
    bool loopRunning() const { return m_loopRunning; }
    // Only a release folder this user can replace replaces itself; any other
    // copy offers no install.
    bool canInstall() const { return m_canInstall; }
    // Why this copy cannot install, for the Updates section; empty when it can.
    const QString& installBlocker() const { return m_installBlocker; }

    // Reads the previous install's outcome, puts right an install that was
    // cut short (once per store, in the background) and starts automatic
    // checking if it is on and this copy can install. Does nothing while the loop runs.
    void start();
    // Reads the feed; `force` ignores the skipped build. Never throws.
    QCoro::Task<> check(bool force);
    void skip(const AppUpdateRelease& release);
    // Downloads, verifies, stages and hands off the offered build, then
    // quits. Never throws.
    QCoro::Task<> installAvailableUpdate();
    void dismissInstallFailure();
    // Applies download progress in steps of at least 0.01, or on reaching 1.
    void reportDownload(double fraction);

    // "Zorvan <version> needs <system> <minimum> or later."
    static QString systemRequirementText(const AppUpdateRelease& release);

Q_SIGNALS:
    void statusChanged();
    void lastCheckChanged();
    void lastInstallFailureChanged();
    void checksAutomaticallyChanged();
    void loopChanged();
    void canInstallChanged();

private:
    QCoro::Task<AppUpdateRelease> fetchLatest();
    QCoro::Task<> repairInterruptedInstall();
    void reportInstallOutcome(bool succeeded, const QString& message);
    void startLoop();
    void stopLoop();
    QCoro::Task<> runLoopCheck(int generation);
    void setStatus(Status status);
    bool busyInstalling() const;

    Status m_status;
    std::optional<QDateTime> m_lastCheck;
    std::optional<QString> m_lastInstallFailure;
    bool m_checksAutomatically = true;
    QString m_currentVersion;
    QString m_currentBuild;
    QUrl m_endpoint;
    AppUpdateInstaller* m_installer = nullptr;
    bool m_canInstall = false;
    QString m_installBlocker;
    bool m_repairStarted = false;
    std::chrono::milliseconds m_firstDelay;
    std::chrono::milliseconds m_interval;
    std::function<void()> m_quit;
    QTimer* m_loopTimer = nullptr;
    bool m_loopRunning = false;
    int m_loopGeneration = 0;
};
