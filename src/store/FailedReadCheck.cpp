/*
 * Runs SQLite's quick_check on a background thread and sorts the outcome into one finding, which
 * goes to a callback on that same thread. The thread shares its connection and a stop flag with
 * the other threads under one mutex, so that a stop can interrupt SQLite and then join. Starting a
 * check first stops the one before, so one object has at most one check running. The text
 * functions use none of this state and only word the notices.
 */
#include "store/FailedReadCheck.h"

#include "store/StoreCheck.h"
#include "support/Log.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>

// SQLite calls this on the check's thread with the number of earlier calls for the same lock.
// Returning 0 gives up, and the statement fails as busy; returning 1 tries again.
int FailedReadCheck::waitForLock(void* check, int count) {
    auto* self = static_cast<FailedReadCheck*>(check);
    if (count == 0)
        Z_LOG_NOTICE_CAT(
            QStringLiteral("Persistence"),
            QStringLiteral("SQLite's check of the store waits for a lock another connection holds"));
    {
        // The mutex is released before the sleep, so stop() can set the flag meanwhile. The sleep
        // is not cut short, which can delay the join by up to 100 ms.
        const std::lock_guard lock(self->m_lock);
        if (self->m_stopped)
            return 0;
    }
    // 5, 10, 20 … 100 ms between tries; `count` tries wait at least this long in all.
    const std::chrono::milliseconds pause(std::min(100, 5 << std::min(count, 5)));
    // With a time-out of 1000 ms, count 10 gives 100 * 10 = 1000, not over it, and sleeps once
    // more. Count 11 gives 1100 and ends the wait, after sleeps of 5 + 10 + 20 + 40 + 80 + 6 * 100
    // = 755 ms.
    if (pause * count > self->m_busyTimeout)
        return 0;
    std::this_thread::sleep_for(pause);
    return 1;
}

void FailedReadCheck::start(const QString& storePath, bool fileAlone, std::chrono::milliseconds busyTimeout,
                            std::function<void(Finding finding, const QString& said)> answered) {
    // Joins any earlier thread first: assigning to a std::thread that is still joinable ends the
    // program.
    stop();
    {
        // stop() has just set the flag; left set, it would make waitForLock() give up at the first
        // lock.
        const std::lock_guard lock(m_lock);
        m_stopped = false;
    }
    // Set while no check thread exists, which is why waitForLock() reads it without the mutex.
    m_busyTimeout = busyTimeout;
    // The path and the callback are held by value, but `this` is a bare pointer, so the object
    // must outlive the thread. The destructor's stop() sees to that.
    m_thread = std::thread([this, storePath, fileAlone, answered = std::move(answered)] {
        sqlite3* db = nullptr;
        // With immutable=1 SQLite takes no locks and ignores a -wal. The path is percent-encoded
        // so that a "?" in it does not start the URI's parameters.
        const QByteArray name = fileAlone ? QUrl::fromLocalFile(storePath).toEncoded() + "?immutable=1"
                                          : QFile::encodeName(storePath);
        const int opened =
            sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        {
            // Publishes the connection under the mutex, so stop() can reach it from another
            // thread.
            const std::lock_guard lock(m_lock);
            m_db = db;
            if (m_stopped)
                sqlite3_interrupt(db);
        }
        StoreCheck::Verdict verdict;
        if (opened == SQLITE_OK) {
            sqlite3_extended_result_codes(db, 1);
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            sqlite3_busy_handler(db, &FailedReadCheck::waitForLock, this);
            verdict = StoreCheck::run(db, "PRAGMA quick_check(100)");
        } else {
            // A failed open is put into the same verdict form, so the sorting below serves both
            // cases.
            verdict.failure = sqlite3_extended_errcode(db);
            verdict.lines << QString::fromUtf8(sqlite3_errmsg(db));
        }
        {
            // Withdrawn before the close, so stop() cannot interrupt a connection that is already
            // gone.
            const std::lock_guard lock(m_lock);
            m_db = nullptr;
        }
        sqlite3_close_v2(db);
        Finding finding = Finding::damaged;
        // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, becomes
        // 5, SQLITE_BUSY. Interruptions and locks are sorted out before the verdict is asked, and
        // what no branch claims stays damaged.
        const int failure = verdict.failure & 0xff;
        if (failure == SQLITE_INTERRUPT)
            finding = Finding::interrupted;
        else if (failure == SQLITE_BUSY || failure == SQLITE_LOCKED)
            finding = Finding::busy;
        else if (verdict.whole())
            finding = Finding::whole;
        else if (verdict.couldNotCheck())
            finding = Finding::ioError;
        // Called for every finding, interrupted included, with an empty string when there are no
        // lines. The callback must not call start() or stop() on this object, as the thread would
        // then join itself.
        answered(finding, verdict.lines.value(0));
    });
}

void FailedReadCheck::stop() {
    {
        // Testing and interrupting under one lock keeps the check's thread from closing the
        // connection in between.
        const std::lock_guard lock(m_lock);
        m_stopped = true;
        if (m_db)
            sqlite3_interrupt(m_db);
    }
    // Joined outside the lock, because the thread needs the mutex to withdraw its connection and
    // would otherwise never end. A repeated call, or one before any start(), finds nothing to
    // join.
    if (m_thread.joinable())
        m_thread.join();
}

QString FailedReadCheck::checkFailedText(const QString& storePath, const QString& said) {
    return QStringLiteral(
               "SQLite's check of Zorvan's store at %1 could not run (%2), so nothing says the store is "
               "damaged and nothing is recorded. So that nothing is written over what did not read, Zorvan "
               "shows the store read-only until it starts again: what you change now is not saved. Quit "
               "Zorvan and start it again; if this keeps happening, the disk that holds the store may be "
               "failing: press Repair, which writes every row that still reads into a new store and keeps "
               "this one beside it.")
        .arg(QDir::toNativeSeparators(storePath), said.left(300));
}

// Worded for the time before an answer, so it promises neither damage nor health.
QString FailedReadCheck::checkingText(const QString& storePath, const QString& what) {
    return QStringLiteral(
               "Zorvan could not read part of its store at %1 (SQLite says \"%2\") and is having SQLite "
               "check the whole store. Until it has, Zorvan shows what reads of it, read-only: what you "
               "change now is not saved.")
        .arg(QDir::toNativeSeparators(storePath), what.left(300));
}

// One frame serves both outcomes; only the finding and the closing advice differ, and Repair is
// offered only when the check could not read the store either.
QString FailedReadCheck::ioErrorText(const QString& storePath, const QString& what, bool checkedWhole) {
    const QString found =
        checkedWhole ? QStringLiteral("SQLite's own check reads the whole store without fault, so the "
                                      "store is not damaged: the disk failed to read it for a moment")
                     : QStringLiteral("SQLite's own check of the store could not read it either, so nothing "
                                      "says the store is damaged and nothing is recorded");
    const QString next =
        checkedWhole
            ? QStringLiteral("if this keeps happening, the disk that holds the store may be failing.")
            : QStringLiteral("if this keeps happening, the disk that holds the store may be failing: "
                             "press Repair, which writes every row that still reads into a new store "
                             "and keeps this one beside it.");
    return QStringLiteral(
               "Zorvan could not read part of its store at %1 (SQLite said \"%2\"), but %3. So that "
               "nothing is written from what did not read, Zorvan shows the store read-only until it "
               "starts again: what you change now is not saved. Quit Zorvan and start it again to go "
               "on; %4")
        .arg(QDir::toNativeSeparators(storePath), what.left(300), found, next);
}

// Quotes two messages: `what` from the read that first failed, `said` from the check that met the
// lock.
QString FailedReadCheck::busyText(const QString& storePath, const QString& what, const QString& said) {
    return QStringLiteral(
               "Zorvan could not read part of its store at %1 (SQLite said \"%2\"), and SQLite's own check "
               "of the store could not run: another program kept the store busy (SQLite says \"%3\"), so "
               "nothing says the store is damaged and nothing is recorded. So that nothing is written from "
               "what did not read, Zorvan shows the store read-only until it starts again: what you change "
               "now is not saved. Quit any other program that has the store open, then quit Zorvan and start "
               "it again.")
        .arg(QDir::toNativeSeparators(storePath), what.left(300), said.left(300));
}
