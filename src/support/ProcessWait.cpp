/*
 * Turns the signals of a QProcess into a single outcome that a coroutine can await. The signals,
 * and a timer if there is a limit, all feed a one-shot, so whichever comes first decides. The
 * coroutine keeps the guard that listen returns until it ends; destroying it drops the connections
 * and the pending timer.
 */
#include "support/ProcessWait.h"

#include "support/Awaiters.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace ProcessWait {

namespace {

// Settles `outcome` with the first of the process's news; the connections
// end with the returned guard.
std::unique_ptr<QObject> listen(QProcess* process, const Awaiters::OneShot<Outcome>& outcome,
                                std::chrono::milliseconds timeout, bool wantOutput) {
    auto guard = std::make_unique<QObject>();
    if (wantOutput)
        QObject::connect(process, &QProcess::readyReadStandardOutput, guard.get(),
                         [outcome] { outcome.resolve(Outcome::output); });
    QObject::connect(process, &QProcess::finished, guard.get(),
                     [outcome] { outcome.resolve(Outcome::finished); });
    QObject::connect(process, &QProcess::errorOccurred, guard.get(),
                     [outcome, p = QPointer<QProcess>(process)](QProcess::ProcessError) {
                         // An error such as a failed write can leave the process running, so the
                         // wait goes on; a failed start emits no finished signal and has to end it
                         // here.
                         if (!p || p->state() == QProcess::NotRunning)
                             outcome.resolve(Outcome::finished);
                     });
    QObject::connect(process, &QObject::destroyed, guard.get(),
                     [outcome] { outcome.resolve(Outcome::finished); });
    if (timeout.count() >= 0)
        QTimer::singleShot(timeout, guard.get(), [outcome] { outcome.resolve(Outcome::timedOut); });
    return guard;
}

} // namespace

QCoro::Task<Outcome> forOutput(QProcess* process, std::chrono::milliseconds timeout) {
    // A process that has already ended emits no further finished signal, so a wait without a limit
    // would never resume.
    if (!process || process->state() == QProcess::NotRunning)
        co_return Outcome::finished;
    Awaiters::OneShot<Outcome> outcome;
    const std::unique_ptr<QObject> guard = listen(process, outcome, timeout, true);
    const Outcome result = co_await outcome;
    co_return result;
}

QCoro::Task<> forFinished(QProcess* process) {
    if (!process || process->state() == QProcess::NotRunning)
        co_return;
    Awaiters::OneShot<Outcome> outcome;
    const std::unique_ptr<QObject> guard = listen(process, outcome, std::chrono::milliseconds(-1), false);
    co_await outcome;
}

} // namespace ProcessWait
