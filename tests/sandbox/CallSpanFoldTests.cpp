// The record of the calls' spans folded into intervals says what the lines
// said, change for change; what does not read as a whole, a line or the
// intervals' file, counts as "a call could have written" for what it could
// have held, never as "nothing did".

#include "RecordsAside.h"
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
    RecordsAside record;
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

// A line cut short by a crash or a full disk (an end without its time, a
// share's time without its last digits): whatever changed from the
// record's last time before it until the next line it holds whole counts as
// written, before the fold and after it, and nothing before or after that;
// with no whole line after it yet, from its time on. A line the disk left
// as zeros is nothing. An intervals' file cut short is set aside, within
// reach, and counts for every change until it was found so.
TEST(CallSpanFold, ALineCutShortCountsForTheSpanItBegan) {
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
    const auto at = [](qint64 ns) {
        CallSpans::Change change;
        change.ctimeNs = ns;
        return change;
    };
    constexpr qint64 second = 1'000'000'000;
    const CallSpans::Change earlier = at(base - 5 * second);  // before every span
    const CallSpans::Change between = at(base + 20 * second); // after the cut, before the next whole line
    const CallSpans::Change after = at(base + 100 * second);  // past the next whole line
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
    const QByteArray next = "\nO s9 boot 1 1 1700000050000000000 0 - %2Fhome%2Fu%2Fq L\n"
                            "\nC s9 1700000051000000000 -\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordsAside record;
        record.write(ended + "\n" + row.line + "\n" + next);
        for (const char* when : {"as lines", "folded"}) {
            SCOPED_TRACE(when);
            const std::optional<CallSpans::Found> found = judged(between);
            ASSERT_TRUE(found);
            EXPECT_TRUE(found->lost);
            EXPECT_TRUE(found->why.contains("cut short")) << found->why.toStdString();
            EXPECT_FALSE(judged(earlier)) << "a change before it";
            EXPECT_FALSE(judged(after)) << "a change after the next whole line";
            if (QByteArrayView(when) == "as lines") {
                ASSERT_TRUE(CallSpans::fold());
                CallSpans::forgetForTesting();
            }
        }
    }

    {
        SCOPED_TRACE("nothing whole after it yet");
        RecordsAside record;
        record.write(ended + "\nC s2 1700\n");
        const CallSpans::Change later = at(CallSpans::nowNs() + 3'600'000'000'000);
        ASSERT_TRUE(judged(later));
        ASSERT_TRUE(CallSpans::fold());
        CallSpans::forgetForTesting();
        ASSERT_TRUE(judged(later)) << "folded, it still waits for a whole line";
        // A call's span, whole: the cut one ends where it starts.
        const CallSpans::Opened opened = CallSpans::open(QDir::tempPath(), {});
        ASSERT_TRUE(opened.span) << opened.refusal.toStdString();
        CallSpans::close(*opened.span);
        CallSpans::forgetForTesting();
        EXPECT_FALSE(judged(later));
        EXPECT_TRUE(judged(between));
    }

    RecordsAside record;
    record.write(ended + "\n" + QByteArray(40, '\0') + "\n" + next);
    EXPECT_FALSE(judged(between)) << "zeros are no line";
    ASSERT_TRUE(CallSpans::fold());
    QFile intervals(record.intervals);
    ASSERT_TRUE(intervals.open(QIODevice::ReadWrite));
    ASSERT_TRUE(intervals.resize(intervals.size() - 1));
    intervals.close();
    CallSpans::forgetForTesting();
    const std::optional<CallSpans::Found> found = judged(earlier);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->lost);
    EXPECT_TRUE(found->why.contains("does not read as a whole")) << found->why.toStdString();
    EXPECT_TRUE(found->why.contains("set aside as " + record.intervals + ".set-aside-"))
        << found->why.toStdString();
    EXPECT_FALSE(judged(at(CallSpans::nowNs() + 3'600'000'000'000))) << "a change after it was found";
    const QStringList aside =
        QDir(QFileInfo(record.intervals).path()).entryList({"call-spans.intervals.set-aside-*"}, QDir::Files);
    EXPECT_EQ(aside.size(), 1);
}

// A change known only by bounds (a git folder made when its file system
// keeps no time of making: no later than the oldest change of what it
// holds) counts wherever a span meets them, as lines and folded.
TEST(CallSpanFold, AChangeKnownByBoundsCountsWhereverASpanMeetsThem) {
    RecordsAside record;
    record.write("\nO s1 boot 1 1 1700000000000000000 0 - %2Fhome%2Fu%2Fp L\n\nC s1 1700000001000000000 -\n");
    for (const char* when : {"as lines", "folded"}) {
        SCOPED_TRACE(when);
        CallSpans::Change change;
        change.ctimeNs = base + 5'000'000'000;
        EXPECT_FALSE(judged(change)) << "a change after the span";
        change.earliestNs = 0;
        ASSERT_TRUE(judged(change)) << "made at some time up to then";
        EXPECT_EQ(judged(change)->project.toStdString(), "/home/u/p");
        change.ctimeNs = base - 1'000'000'000;
        EXPECT_FALSE(judged(change)) << "made before the span";
        ASSERT_TRUE(CallSpans::fold());
        CallSpans::forgetForTesting();
    }
}
