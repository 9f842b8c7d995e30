#pragma once

// A read (or write) that failed as corrupt is a damage only once SQLite's own
// check says so: a quick_check of the store on a connection of its own,
// which reads every page afresh from the disk, off the thread that met it.
// A store it checks whole was met by a read the disk failed (an I/O error
// SQLite took for a damaged page): that is said as an I/O error, nothing is
// recorded, and the store is written again from the next start. A check the
// disk fails is an I/O error too, a page that keeps failing: Repair reads
// around it. A store another connection holds locked or busy is waited
// for, within the store's busy time-out, and then said as busy, never as an
// I/O error or a damage. Until the check answers, and for the rest of the
// run, nothing is written: a connection that met a failed read may hold
// what it read in its cache.

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;

class FailedReadCheck {
public:
    enum class Finding {
        damaged,     // SQLite's check finds damage: `said` is its first finding
        whole,       // SQLite's check reads the store whole
        ioError,     // the check could not run (the disk failed it, say): `said` is SQLite's words
        busy,        // another connection kept the store locked or busy past the time-out
        interrupted, // the container ended first
    };

    FailedReadCheck() = default;
    FailedReadCheck(const FailedReadCheck&) = delete;
    FailedReadCheck& operator=(const FailedReadCheck&) = delete;
    ~FailedReadCheck() { stop(); }

    // Checks the store on a thread of its own, as the store's connections
    // read it (`fileAlone`: the file without its -wal), waiting up to
    // `busyTimeout` for a lock another connection holds, and calls
    // `answered` there, once.
    void start(const QString& storePath, bool fileAlone, std::chrono::milliseconds busyTimeout,
               std::function<void(Finding finding, const QString& said)> answered);
    // Interrupts a check that runs and waits for its thread.
    void stop();

    // The notice while SQLite checks the store, and when it found no damage
    // (`checkedWhole`) or could not read it.
    static QString checkingText(const QString& storePath, const QString& what);
    // (`checkedWhole`), or could not read it (a page that keeps failing:
    // Repair is offered), or could not run for another connection's lock.
    static QString ioErrorText(const QString& storePath, const QString& what, bool checkedWhole);
    static QString busyText(const QString& storePath, const QString& what, const QString& said);
    // The start's check could not run (the disk failed it, say).
    static QString checkFailedText(const QString& storePath, const QString& said);

private:
    // SQLite's busy handler for the check's connection: waits, a little
    // longer each time, until the time-out or stop().
    static int waitForLock(void* check, int count);

    std::thread m_thread;
    std::chrono::milliseconds m_busyTimeout{0};
    std::mutex m_lock;
    sqlite3* m_db = nullptr;
    bool m_stopped = false;
};
