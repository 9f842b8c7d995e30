/*
 * Turns store failures and files kept aside into sentences for the user. An exception caught by
 * attempt() reaches failed(), which logs its description and then either returns that text or, for
 * a failed read of a registered store, the sentence of unreadableStore(). The provider set through
 * setStore() is the only state held here; it is called anew for such a failure, so the sentence
 * goes by the store as it is then. The other functions build their text from their arguments, and
 * keptCopies() also looks at the files in the store's folder.
 */
#include "shell/StoreGuard.h"

#include "model/Persistence.h"
#include "store/KeptAside.h"
#include "store/StoreError.h"
#include "store/StoreFiles.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QDir>
#include <QFileInfo>

namespace StoreGuard {
namespace {

// The function-local static is built on first use, so a provider can be set at any point of
// start-up. It is returned by reference because setStore() assigns through it.
std::function<std::shared_ptr<Persistence>()>& registeredStore() {
    static std::function<std::shared_ptr<Persistence>()> store;
    return store;
}

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null;
// attempt() passes the exception it is just handling.
bool isUnreadableStore(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const StoreError& storeError) {
        // Other kinds of StoreError, such as a failed save, must not be told as a failed read, so
        // failed() shows their own description.
        return storeError.kind() == StoreError::Kind::Read || storeError.kind() == StoreError::Kind::Corrupt;
    } catch (...) {
        return false;
    }
}

} // namespace

// An empty function takes the provider away again: store() then gives null and failed() returns
// plain descriptions.
void setStore(std::function<std::shared_ptr<Persistence>()> store) {
    registeredStore() = std::move(store);
}

std::shared_ptr<Persistence> store() {
    // Null has two causes, no provider or a provider with no store to give. failed() tests the
    // registration itself to tell them apart.
    return registeredStore() ? registeredStore()() : nullptr;
}

QString unreadableStore(const Persistence* store) {
    // Damage is tested first: when both flags hold, the user needs the sentence that names Repair.
    if (store && store->isDamaged())
        return QStringLiteral(
            "Zorvan could not read this from its store, which is damaged. Repair, in the notice "
            "at the top of the window, writes every row that still reads into a new store and "
            "says what it could not keep.");
    if (store && store->hasFailedRead())
        return QStringLiteral(
            "Zorvan could not read this from its store; the notice at the top of the window says "
            "why and what to do.");
    // This must stay ahead of the last return, which reads the path through the pointer.
    if (!store)
        return QStringLiteral(
            "Zorvan could not read this from its store. Try again; if it keeps failing, quit "
            "Zorvan and start it again.");
    return QStringLiteral(
               "Zorvan could not read this from its store at %1. Try again; if it keeps failing, quit "
               "Zorvan and start it again.")
        .arg(QDir::toNativeSeparators(store->storePath()));
}

QString keptAside(const KeptAside& record) {
    // Kept beside the store, in its folder, which the sentence names once.
    const QString store = QDir::toNativeSeparators(record.storePath);
    const QString kept = QFileInfo(record.keptAs).fileName();
    const QString name = QFileInfo(record.storePath).fileName();
    // One arg() call fills every %1, so for the name "a.db" the text lists a.db, a.db-wal and
    // a.db-shm. SQLite finds the log by the database's file name, so the three have to be renamed
    // together.
    const QString putBack =
        QStringLiteral("quit Zorvan, move the new store's three files aside together, rename "
                       "the kept ones to %1, %1-wal and %1-shm and start Zorvan again.")
            .arg(name);
    switch (record.why) {
    case KeptAside::Why::unreadableStore:
        return QStringLiteral(
                   "Zorvan could not read its store at %1 and started a new, empty one; the old store is "
                   "kept beside it as %2, with its -wal and -shm where it had them. To try it again, %3")
            .arg(store, kept, putBack);
    case KeptAside::Why::foreignLog: {
        // How much room the kept store file takes.
        const QString size =
            record.bytes <= 0 ? QString()
            : record.sameAs.isEmpty()
                ? QStringLiteral(" (%1 MB)").arg((record.bytes + 999999) / 1000000)
                : QStringLiteral(" (%1 MB, one file with %2, kept before: the store file had not changed "
                                 "since, so it takes no more room)")
                      .arg((record.bytes + 999999) / 1000000)
                      .arg(QFileInfo(record.sameAs).fileName());
        if (record.other)
            return QStringLiteral(
                       "Zorvan found a -wal beside its store at %1 that was written by another copy of the "
                       "store, or over another state of it (a copy that went on on its own leaves one, and "
                       "so "
                       "does a backup put back after a crash, or one older than the store, put back), and "
                       "opened the store without it: its rows are not this store's. The -wal is kept beside "
                       "it, unread, as %2-wal, together with a "
                       "copy of the store file as it was then, %2%3, so the two still read together.")
                .arg(store, kept, size);
        return QStringLiteral(
                   "Zorvan found a -wal beside its store at %1 that nothing shows was written for the store "
                   "as it is (another store's or program's, one older than the store, or one beside a "
                   "store whose own record does not read, or one that read with it would not keep what "
                   "the file holds), and opened the store without it. The -wal is kept beside it, unread, "
                   "as %2-wal, together with a copy of the store file as it was then, %2%3, so the two "
                   "still read together.")
            .arg(store, kept, size);
    }
    case KeptAside::Why::leftoverLog:
        // The store is to be put back under the kept name first, so that it matches its kept -wal
        // and -shm; the shared instruction then renames all three to the store's name.
        return QStringLiteral(
                   "Zorvan found the -wal and -shm of its store at %1 without the store itself, and "
                   "started a new, empty one; they are kept beside it as %2-wal and %2-shm. If you "
                   "moved the store away, put it back beside them as %2; then, to use it, %3")
            .arg(store, kept, putBack);
    case KeptAside::Why::tornStore:
        return QStringLiteral(
                   "Zorvan's store at %1 did not read whole alone (as a copy taken while Zorvan wrote leaves "
                   "it), but SQLite read it whole with the -wal beside it, which was written over another "
                   "state of it: Zorvan opened that reading as the store. The files as they were are kept "
                   "beside it as %2, %2-wal and %2-shm.")
            .arg(store, kept);
    case KeptAside::Why::repaired:
        // The detail is a closing sentence of its own here, and an empty one stands for a repair
        // that lost no row.
        return QStringLiteral(
                   "Zorvan repaired its store at %1; the damaged one is kept beside it as %2, with its "
                   "-wal and -shm where it had them. %3")
            .arg(store, kept,
                 record.detail.isEmpty() ? QStringLiteral("Every row of it is in the new store.")
                                         : record.detail.trimmed());
    case KeptAside::Why::headerMended:
        // Here the detail goes inside the brackets as what disagreed, and no kept file is named.
        return QStringLiteral(
                   "The header of Zorvan's store at %1 disagreed with the store's own tables (%2), as a "
                   "bit the disk flipped leaves it. SQLite read every page of the store without fault, so "
                   "Zorvan wrote the header anew from the tables; nothing else was changed.")
            .arg(store, record.detail);
    }
    // Each case above returns, so only a value that no case names gets here.
    return {};
}

std::optional<QString> keptCopies(const QString& storePath) {
    const QStringList copies = KeptAside::copiesIn(storePath);
    if (copies.isEmpty())
        return std::nullopt;
    // The copies are bare file names; this folder completes them for the size check and is shown
    // to the user in absolute form.
    const QString folder = QFileInfo(storePath).absolutePath();
    // A copy whose -wal holds frames past its header is a store file with
    // writes that may be nowhere else: read together, the two may hold the
    // user's rows, so the words never invite removing them.
    QStringList pairs;
    // A missing -wal has size 0 and one of exactly the header's size holds no frame, so neither
    // makes a pair.
    for (const QString& name : copies)
        if (QFileInfo(folder + QLatin1Char('/') + name + QStringLiteral("-wal")).size() >
            StoreFiles::walHeaderSize)
            pairs << name;
    // The sentence is left open at its end, because each return below adds its own punctuation.
    const QString listed =
        QStringLiteral("Files Zorvan kept aside are still in %1: %2 (each name with -wal and -shm where "
                       "it has them). Zorvan does not use them")
            .arg(QDir::toNativeSeparators(folder), copies.join(QStringLiteral(", ")));
    if (pairs.isEmpty())
        return listed + QStringLiteral("; remove them once you no longer need them.");
    const QString keep =
        pairs.size() == 1
            ? QStringLiteral("Keep %1 with its -wal: the two may hold rows the store lacks.").arg(pairs[0])
            : QStringLiteral("Keep each of %1 with its -wal: they may hold rows the store lacks.")
                  .arg(pairs.join(QStringLiteral(", ")));
    // The pairs are a subset of the copies, so a smaller count means that some copies have no
    // frames to lose. With three copies and one pair, that one is to be kept and the other two may
    // go; with three pairs, nothing is said about removing.
    return listed + QStringLiteral(". ") + keep +
           (pairs.size() < copies.size() ? QStringLiteral(" Remove the others once you no longer need them.")
                                         : QString());
}

// The folder is named besides the store because SQLite creates its journal or -wal files next to
// the database, so a writable store file alone is not enough.
QString readOnlyStore(const QString& storePath) {
    return QStringLiteral(
               "Zorvan's store at %1 lies in a folder it cannot write to, so it opened the store "
               "read-only: what you change now is not saved. To keep changes, quit Zorvan, make %2 "
               "writable and start Zorvan again.")
        .arg(QDir::toNativeSeparators(storePath),
             QDir::toNativeSeparators(QFileInfo(storePath).absolutePath()));
}

QString failed(const char* what, std::exception_ptr error) {
    const QString description = ErrorText::describe(error);
    // The description is logged before it may be replaced, so the cause stays in the log when the
    // user sees the general sentence.
    Z_LOG_ERROR(QLatin1String(what) + QStringLiteral(" failed: ") + description);
    if (registeredStore() && isUnreadableStore(error)) {
        // The local shared_ptr keeps the store alive while unreadableStore() uses the raw pointer.
        const std::shared_ptr<Persistence> current = store();
        return unreadableStore(current.get());
    }
    return description;
}

} // namespace StoreGuard
