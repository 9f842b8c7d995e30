// The record of the calls' spans folded into intervals says what the lines
// said, change for change; what does not read as a whole, a line or the
// intervals' file, counts as "a call could have written", never as
// "nothing did".

#include "sandbox/CallSpans.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

namespace {

// The record moved aside for a test, and given back after (the other
// tests' spans are in it).
class AsideRecord {
public:
    AsideRecord() {
        QDir().mkpath(QFileInfo(lines).path());
        for (const QString& path : {lines, intervals}) {
            QFile::remove(path + ".aside");
            QFile::rename(path, path + ".aside");
        }
        CallSpans::forgetForTesting();
    }
    ~AsideRecord() {
        for (const QString& path : {lines, intervals}) {
            QFile::remove(path);
            QFile::rename(path + ".aside", path);
        }
        CallSpans::forgetForTesting();
    }
    void write(const QByteArray& text) const {
        QFile file(lines);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(text);
    }
    const QString lines = CallSpans::recordPath();
    const QString intervals = CallSpans::recordPath() + ".intervals";
};

constexpr qint64 base = 1'700'000'000'000'000'000;
const QByteArray server = "nfs host:/share";
const QByteArray anyTime = "fuse.sshfs host:";

struct Span {
    QString project;
    QByteArray kept; // "" none, "k7" cleared, "k8" not
    bool local = false;
    std::optional<std::pair<qint64, qint64>> kernel;
    std::optional<std::pair<qint64, qint64>> onServer;
    bool onAnyTime = false;
};

// The answers the lines hold, span by span: which projects' calls could
// have made `change`.
std::set<QString> expected(const std::vector<Span>& spans, const CallSpans::Change& change) {
    std::set<QString> projects;
    const qint64 latest = change.ctimeNs % 1'000'000'000 == 0 ? change.ctimeNs + 999'999'999 : change.ctimeNs;
    const auto within = [&](const std::pair<qint64, qint64>& b) {
        return latest >= b.first && change.ctimeNs <= b.second;
    };
    for (const Span& span : spans) {
        if (span.kept == "k7")
            continue;
        bool could = false;
        if (change.clock == CallSpans::Clock::kernel)
            could = span.kernel && within(*span.kernel);
        else if (change.fileSystem == server)
            could = span.onServer && (change.clock == CallSpans::Clock::none || within(*span.onServer));
        else if (change.fileSystem == anyTime)
            could = span.onAnyTime;
        if (could)
            projects.insert(span.project);
    }
    return projects;
}

std::optional<CallSpans::Found> judged(const CallSpans::Change& change) {
    return CallSpans::during(change, [](const QList<ProjectFolders::Identity>& kept) {
        return std::any_of(kept.begin(), kept.end(),
                           [](const ProjectFolders::Identity& i) { return i.inode == 7; });
    });
}

} // namespace

// Calls of four projects, some overlapping, on a local file system, a
// share and one whose times a command sets, some of them within folders
// their sandbox kept: every change is judged as the lines judged it, read
// as lines, folded, and folded again after more lines.
TEST(CallSpanFold, FoldedAnswersEqualTheLines) {
    AsideRecord record;
    QRandomGenerator random(134);
    QByteArray text = "\nK k7 2049:7:1:-\n\nK k8 2049:8:1:-\n";
    std::vector<Span> spans;
    const auto addSpans = [&](int count, int first) {
        for (int i = first; i < first + count; ++i) {
            Span span;
            span.project = QStringLiteral("/home/u/p%1").arg(random.bounded(4));
            span.kept = QList<QByteArray>{"", "k7", "k8"}.at(random.bounded(3));
            const qint64 start = base + random.bounded(2'000'000);
            const qint64 end = start + random.bounded(20'000);
            const int kind = random.bounded(4); // local, share, both, times set by commands
            QByteArray line = "\nO s" + QByteArray::number(i) + " boot 1 1 " + QByteArray::number(start) +
                              " 0 " + (span.kept.isEmpty() ? QByteArray("-") : span.kept) + ' ' +
                              QFile::encodeName(span.project).toPercentEncoding();
            QByteArray close = "\nC s" + QByteArray::number(i) + ' ' + QByteArray::number(end) + " -";
            if (kind == 0 || kind == 2) {
                line += " L";
                span.kernel = {start, end};
            }
            if (kind == 1 || kind == 2) {
                const qint64 serverStart = start + 500'000;
                const qint64 serverEnd = serverStart + random.bounded(30'000);
                line +=
                    " N:" + server.toPercentEncoding() + ':' + QByteArray::number(serverStart) + ":%2Fmnt";
                close += " N:" + server.toPercentEncoding() + ':' + QByteArray::number(serverEnd);
                span.onServer = {serverStart, serverEnd};
            }
            if (kind == 3) {
                line += " U:" + anyTime.toPercentEncoding();
                span.onAnyTime = true;
            }
            text += line + "\n" + close + "\n";
            spans.push_back(span);
        }
    };
    std::vector<CallSpans::Change> changes;
    for (int i = 0; i < 3000; ++i) {
        CallSpans::Change change;
        const int kind = random.bounded(4);
        change.clock = kind == 0   ? CallSpans::Clock::kernel
                       : kind == 3 ? CallSpans::Clock::none
                                   : CallSpans::Clock::server;
        if (change.clock != CallSpans::Clock::kernel)
            change.fileSystem = kind == 2 ? anyTime : server;
        change.ctimeNs = base - 10'000 + random.bounded(2'600'000);
        if (i % 50 == 0)
            change.ctimeNs -= change.ctimeNs % 1'000'000'000; // a file system of whole seconds
        change.inode = quint64(i) + 100;
        changes.push_back(change);
    }
    const auto compare = [&](const char* when) {
        int written = 0;
        for (const CallSpans::Change& change : changes) {
            const std::set<QString> could = expected(spans, change);
            const std::optional<CallSpans::Found> found = judged(change);
            ASSERT_EQ(found.has_value(), !could.empty()) << when << " at " << change.ctimeNs;
            if (found) {
                EXPECT_FALSE(found->unreadable) << when;
                EXPECT_TRUE(could.contains(found->project)) << when << ": " << found->project.toStdString();
                ++written;
            }
        }
        // Both answers are common: the table shows both.
        EXPECT_GT(written, 300) << when;
        EXPECT_LT(written, int(changes.size()) - 300) << when;
    };

    addSpans(400, 0);
    record.write(text);
    compare("as lines");
    ASSERT_TRUE(CallSpans::fold());
    EXPECT_LT(QFileInfo(record.lines).size(), 200) << "only the kept sets stay as lines";
    CallSpans::forgetForTesting();
    compare("folded");

    text.clear();
    addSpans(200, 400);
    record.write(text);
    compare("folded, and more lines");
    ASSERT_TRUE(CallSpans::fold());
    CallSpans::forgetForTesting();
    compare("folded twice");
}

// A line cut short by a crash (an end without its time, a share's time
// without its last digits) and an intervals' file cut short: whatever
// changed up to then counts as written, before the fold and after it. A
// line the disk left as zeros is nothing.
TEST(CallSpanFold, WhatDoesNotReadCountsAsWritten) {
    struct Row {
        const char* name;
        QByteArray line;
    };
    const std::vector<Row> rows{
        {"an end without its time", "C s2 1700"},
        {"a share's time cut short", "C s2 1700000000000900000 - N:nfs%20host%3A%2Fshare:170000"},
        {"a start cut short", "O s3 boot 1 1 1700000000000000000 0 - %2Fhome%2Fu%2Fp N:nfs"},
        {"no line the app writes", "Q"},
    };
    CallSpans::Change earlier;
    earlier.ctimeNs = base - 5'000'000'000; // before every span
    const auto later = [] {
        CallSpans::Change change;
        change.ctimeNs = CallSpans::nowNs() + 3'600'000'000'000; // after the record was read
        return change;
    };
    // s2, on a share, still runs here (this process, its start unknown):
    // nothing closes it meanwhile.
    QFile boot("/proc/sys/kernel/random/boot_id");
    ASSERT_TRUE(boot.open(QIODevice::ReadOnly));
    const QByteArray ended = "\nO s1 boot 1 1 1700000000000000000 0 - %2Fhome%2Fu%2Fp L\n"
                             "\nC s1 1700000000000100000 -\n"
                             "\nO s2 " +
                             boot.readLine().trimmed() + ' ' +
                             QByteArray::number(QCoreApplication::applicationPid()) +
                             " - 1700000000000800000 0 - %2Fhome%2Fu%2Fp N:nfs%20host%3A%2Fshare:"
                             "1700000000000800000:%2Fmnt\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AsideRecord record;
        record.write(ended + "\n" + row.line + "\n");
        for (const char* when : {"as lines", "folded"}) {
            SCOPED_TRACE(when);
            const std::optional<CallSpans::Found> found = judged(earlier);
            ASSERT_TRUE(found);
            EXPECT_TRUE(found->unreadable);
            EXPECT_TRUE(found->why.contains("cut short")) << found->why.toStdString();
            EXPECT_FALSE(judged(later())) << "a change after it was read";
            if (QByteArrayView(when) == "as lines") {
                ASSERT_TRUE(CallSpans::fold());
                CallSpans::forgetForTesting();
            }
        }
    }

    AsideRecord record;
    record.write(ended + "\n" + QByteArray(40, '\0') + "\n");
    EXPECT_FALSE(judged(earlier)) << "zeros are no line";
    ASSERT_TRUE(CallSpans::fold());
    QFile intervals(record.intervals);
    ASSERT_TRUE(intervals.open(QIODevice::ReadWrite));
    ASSERT_TRUE(intervals.resize(intervals.size() - 1));
    intervals.close();
    CallSpans::forgetForTesting();
    const std::optional<CallSpans::Found> found = judged(earlier);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->unreadable);
    EXPECT_TRUE(found->why.contains("does not read as a whole")) << found->why.toStdString();
}
