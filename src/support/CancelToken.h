#pragma once

// A flag a running coroutine checks after each suspension to learn that
// whoever started it no longer wants its result (a view left the screen, its
// key changed). Copies share the flag; cancelling is one-way.
//
//   CancelToken token;
//   auto task = load(token);    // checks token.isCancelled() after each co_await
//   token.cancel();

#include <memory>

class CancelToken {
public:
    bool isCancelled() const { return *m_cancelled; }
    void cancel() const { *m_cancelled = true; }

private:
    std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false);
};
