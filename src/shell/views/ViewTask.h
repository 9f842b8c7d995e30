#pragma once

// Work tied to a view being shown, keyed by a value: it starts when the view
// shows, starts over when the key changes while shown, and is cancelled
// when the view is hidden (its window closes) or goes. A minimised window
// hides spontaneously and keeps its task.
//
//   auto* task = new ViewTask(this, [this](ViewTask::Token token) -> QCoro::Task<> {
//       QPointer self(this);
//       auto work = doSomething();
//       co_await std::move(work);
//       if (!self || token.isCancelled())
//           co_return;
//       ...
//   });
//   task->setKey(kind);
//
// Cancellation is cooperative: the body checks its token after every
// co_await, and a cancelled body's view may be gone.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>

class QWidget;

class ViewTask : public QObject {
    Q_OBJECT
public:
    class Token {
    public:
        bool isCancelled() const { return !m_live || !*m_live; }

    private:
        friend class ViewTask;
        explicit Token(std::shared_ptr<bool> live) : m_live(std::move(live)) {}
        std::shared_ptr<bool> m_live;
    };
    using Body = std::function<QCoro::Task<>(Token)>;

    // Owned by `view`; starts at once when the view is already shown.
    ViewTask(QWidget* view, Body body);
    ~ViewTask() override;

    QVariant key() const { return m_key; }
    // A different key starts the task over while the view is shown.
    void setKey(const QVariant& key);
    // Whether a body runs that is not cancelled.
    bool isRunning() const { return m_live && *m_live; }
    void cancel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    static QCoro::Task<> run(Body body, std::shared_ptr<bool> live);

    QWidget* m_view;
    Body m_body;
    QVariant m_key;
    std::shared_ptr<bool> m_live;
};
