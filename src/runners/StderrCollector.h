#pragma once

// A bounded copy of what a child process writes to standard error: the first
// 4,000 bytes and the most recent 12,000, the middle dropped. Shared between
// the pipe's reader and the process's owner.

#include <QByteArray>
#include <QString>

#include <mutex>

class StderrCollector {
public:
    static constexpr qsizetype headCap = 4000;
    static constexpr qsizetype tailCap = 12000;

    void append(const QByteArray& data);
    // The captured text, decoded leniently, with "\n[…]\n" where bytes were
    // dropped; empties the collector.
    QString drain();

private:
    std::mutex m_lock;
    QByteArray m_head;
    QByteArray m_tail;
    bool m_dropped = false;
};
