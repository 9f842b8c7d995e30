#pragma once

// Work tied to a widget being on screen, keyed by what it depends on: it
// starts when the widget is shown, is cancelled when the widget is hidden,
// and starts again (the old run cancelled) when the key changes while shown.
// A run is cancelled through the token it is given; it checks the token
// after each suspension. A run that ended is not started again until the
// widget is shown anew or the key changes.
//
//   auto* task = new ViewTask(list, [state](CancelToken token) { return state->refresh(false, token); });
//   task->setKey(QVariant::fromValue(qHash(filter)));

#include "support/CancelToken.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

class ViewTask : public QObject {
    Q_OBJECT
public:
    using Body = std::function<QCoro::Task<>(CancelToken)>;

    // Follows `view`'s showing and hiding; a child of `view`.
    ViewTask(QWidget* view, Body body);
    ~ViewTask() override;

    // A new key cancels the running work and, while the view is shown, starts it again.
    void setKey(const QVariant& key);
    const QVariant& key() const { return m_key; }
    bool isRunning() const { return m_running; }
    // How many runs have started (for tests).
    int runCount() const { return m_runs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void cancel();
    static QCoro::Task<> run(QPointer<ViewTask> self, Body body, CancelToken token);

    QWidget* m_view;
    Body m_body;
    QVariant m_key;
    CancelToken m_token;
    bool m_running = false;
    int m_runs = 0;
};
