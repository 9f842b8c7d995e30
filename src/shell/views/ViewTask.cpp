#include "shell/views/ViewTask.h"

#include "support/ErrorText.h"
#include "support/Log.h"

#include <QEvent>
#include <QWidget>

ViewTask::ViewTask(QWidget* view, Body body) : QObject(view), m_view(view), m_body(std::move(body)) {
    view->installEventFilter(this);
    if (view->isVisible())
        start();
}

ViewTask::~ViewTask() {
    cancel();
}

void ViewTask::setKey(const QVariant& key) {
    if (key == m_key)
        return;
    m_key = key;
    if (m_view->isVisible())
        start();
}

void ViewTask::cancel() {
    if (m_live)
        *m_live = false;
    m_live.reset();
}

bool ViewTask::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view) {
        // A window coming back from minimised shows spontaneously: its task runs on.
        if (event->type() == QEvent::Show && !event->spontaneous() && !isRunning())
            start();
        else if (event->type() == QEvent::Hide && !event->spontaneous())
            cancel();
    }
    return QObject::eventFilter(watched, event);
}

void ViewTask::start() {
    cancel();
    m_live = std::make_shared<bool>(true);
    run(m_body, m_live);
}

QCoro::Task<> ViewTask::run(Body body, std::shared_ptr<bool> live) {
    try {
        auto work = body(Token(live));
        co_await std::move(work);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("view task failed: ") + ErrorText::describe(error));
    }
    // Done: a later show starts it again.
    *live = false;
}
