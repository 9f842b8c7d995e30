#pragma once

// For a test's second process, which drives itself from its event loop: runs
// `then` once `ready` holds, asking every `everyMs`.
//
//   runWhen([&] { return window->rootView(); }, [&] { ... });

#include <QObject>
#include <QTimer>

#include <functional>

inline void runWhen(std::function<bool()> ready, std::function<void()> then, int everyMs = 10) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, ready = std::move(ready), then = std::move(then)] {
        if (!ready())
            return;
        timer->deleteLater();
        then();
    });
    timer->start(everyMs);
}
