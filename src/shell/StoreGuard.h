#pragma once

// Store calls made for the screen (reads and saves of the main context, and
// the store actors a view awaits): a store error is logged and handed back as
// its text for the page to show. It never escapes into the event loop, where
// it would end the app.
//
//   if (auto failure = StoreGuard::attempt("reading the conversation", [&] { readConversation(); }))
//       m_failure->setText(*failure);
//
// Every view that fails to read says it in one voice with the store's
// notice: while the notice explains a failed read (SQLite checks the store,
// or found it damaged and offers Repair, or found an I/O error), a view
// points to it and to nothing else.

#include <QString>

struct KeptAside;
class Persistence;

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace StoreGuard {

// The store the screen reads, so that a failed read can say what it is.
void setStore(std::function<std::shared_ptr<Persistence>()> store);
std::shared_ptr<Persistence> store();

// The sentence for a part of `store` that could not be read (the store's
// own words go to the log): the notice's Repair for a damaged store, the
// notice for another failed read it explains, else where the store is and
// what to do.
QString unreadableStore(const Persistence* store);
// The sentence, in the same form, for files the start kept aside: what it
// found, where they are kept and what to do.
QString keptAside(const KeptAside& record);
// The sentence that names the copies the start and Repair kept beside the
// store and that are still there, so that the user can find them: those
// with a -wal to keep together, the rest to remove once no longer needed;
// nothing when there are none.
std::optional<QString> keptCopies(const QString& storePath);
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
