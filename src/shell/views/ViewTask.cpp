/*
 * Turns a widget's show and hide events and its key changes into starts and cancellations of a
 * coroutine. Each start takes a fresh token, while the run before it keeps its own cancelled one
 * and so, ending late, leaves m_running to its successor.
 */
#include "shell/views/ViewTask.h"

#include "support/ErrorText.h"
#include "support/Log.h"

#include <QEvent>
#include <QWidget>

#include <exception>

ViewTask::ViewTask(QWidget* view, Body body) : QObject(view), m_view(view), m_body(std::move(body)) {
    m_view->installEventFilter(this);
    if (m_view->isVisible())
        start();
}

ViewTask::~ViewTask() {
    m_token.cancel();
}

void ViewTask::setKey(const QVariant& key) {
    if (key == m_key)
        return;
    m_key = key;
    cancel();
    if (m_view->isVisible())
        start();
}

bool ViewTask::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view) {
        if (event->type() == QEvent::Show && !m_running)
            start();
        else if (event->type() == QEvent::Hide)
            cancel();
    }
    return QObject::eventFilter(watched, event);
}

void ViewTask::start() {
    cancel();
    m_token = CancelToken();
    // Set before the call: a QCoro task runs at once up to its first suspension, so a body that
    // never suspends has already cleared the flag when run returns.
    m_running = true;
    ++m_runs;
    auto task = run(QPointer(this), m_body, m_token);
    Q_UNUSED(task); // runs on by itself; it logs what it catches
}

void ViewTask::cancel() {
    m_token.cancel();
    m_running = false;
}

QCoro::Task<> ViewTask::run(QPointer<ViewTask> self, Body body, CancelToken token) {
    try {
        auto work = body(token);
        co_await std::move(work);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("view task failed: ") + ErrorText::describe(error));
    }
    if (self && !token.isCancelled())
        self->m_running = false;
}
