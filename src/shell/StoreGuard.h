#pragma once

// Store calls made for the screen (reads and saves of the main context, and
// the store actors a view awaits): a store error is logged and handed back as
// its text for the page to show. It never escapes into the event loop, where
// it would end the app.
//
//   if (auto failure = StoreGuard::attempt("reading the conversation", [&] { readConversation(); }))
//       m_failure->setText(*failure);

#include <QString>

struct KeptAside;

#include <exception>
#include <functional>
#include <optional>

namespace StoreGuard {

// The store the screen reads, so that a failed read can say where it is.
void setStorePath(std::function<QString()> path);
QString storePath();

// The sentence for a store at `storePath` that could not be read: where it
// is and what to do (the store's own words go to the log).
QString unreadableStore(const QString& storePath);
// The sentence, in the same form, for files the start kept aside: what it
// found, where they are kept and what to do.
QString keptAside(const KeptAside& record);
// The sentence for a store opened read-only, its folder not writable: what
// that means and what to do.
QString readOnlyStore(const QString& storePath);

// Logs "<what> failed: <description>" and returns the text shown to the user:
// for a failed read of the store, unreadableStore(); else the description.
QString failed(const char* what, std::exception_ptr error);

// Runs `body`; on an exception, what failed() returns.
template <typename F> std::optional<QString> attempt(const char* what, F&& body) {
    try {
        body();
        return std::nullopt;
    } catch (...) {
        return failed(what, std::current_exception());
    }
}

} // namespace StoreGuard
