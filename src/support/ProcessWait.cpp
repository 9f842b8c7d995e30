#include "support/ProcessWait.h"


#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace ProcessWait {

namespace {

struct OutputAwaiter {
    QPointer<QProcess> process;
    std::chrono::milliseconds timeout;
    bool wantOutput;

    struct State {
        std::coroutine_handle<> handle;
        Outcome outcome = Outcome::finished;
        bool fired = false;
        QObject* guard = nullptr; // context of every connection; deleting it disconnects them all
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    bool await_ready() const noexcept { return !process || process->state() == QProcess::NotRunning; }

    void await_suspend(std::coroutine_handle<> handle) {
        state->handle = handle;
        state->guard = new QObject;
        auto fire = [s = state](Outcome outcome) {
            if (s->fired)
                return;
            s->fired = true;
            s->outcome = outcome;
            s->guard->deleteLater();
            QTimer::singleShot(0, [h = s->handle] { h.resume(); });
        };
        QObject* guard = state->guard;
        if (wantOutput)
            QObject::connect(process, &QProcess::readyReadStandardOutput, guard,
                             [fire] { fire(Outcome::output); });
        QObject::connect(process, &QProcess::finished, guard, [fire] { fire(Outcome::finished); });
        QObject::connect(process, &QProcess::errorOccurred, guard,
                         [fire, p = process](QProcess::ProcessError) {
                             if (!p || p->state() == QProcess::NotRunning)
                                 fire(Outcome::finished);
                         });
        QObject::connect(process, &QObject::destroyed, guard, [fire] { fire(Outcome::finished); });
        if (timeout.count() >= 0)
            QTimer::singleShot(timeout, guard, [fire] { fire(Outcome::timedOut); });
    }

    Outcome await_resume() const noexcept { return state->outcome; }
};

} // namespace

QCoro::Task<Outcome> forOutput(QProcess* process, std::chrono::milliseconds timeout) {
    OutputAwaiter awaiter{process, timeout, true};
    const Outcome outcome = co_await awaiter;
    co_return outcome;
}

QCoro::Task<> forFinished(QProcess* process) {
    OutputAwaiter awaiter{process, std::chrono::milliseconds(-1), false};
    co_await awaiter;
}

} // namespace ProcessWait
