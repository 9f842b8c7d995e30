/*
 * Checks what a conversation row displays and where it is grouped: its icon, its subtitle, the
 * heading of its day, and which row is the neighbour of another. The icon and subtitle tests write
 * through the fixture's store and read summaries back by id, so rows must be saved before they are
 * queried. The other tests call the rules directly with fixed inputs. One of them changes the time
 * zone of the whole process and has to put it back.
 */
#include "SidebarFixture.h"

#include "sidebar/ConversationLists.h"

#include <SQLiteCpp/Statement.h>

#include <ctime>

namespace {

using ConversationListsTest = SidebarFixture;

TEST_F(ConversationListsTest, RowsShowTheirAgentsImage) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Left is the kind as stored, right the image expected. A kind without an image of its own,
    // such as "gemini", falls back to "zorvan", as does a conversation with no agent further down.
    const std::pair<const char*, const char*> kinds[] = {
        {"claude", "AgentClaude"}, {"codex", "AgentCodex"}, {"pi", "AgentPi"},
        {"cursor", "AgentCursor"}, {"zorvan", "zorvan"},    {"gemini", "zorvan"},
    };
    QList<QPair<PersistentIdentifier, QString>> expected;
    int n = 0;
    for (const auto& [raw, image] : kinds) {
        // The type given here is only a placeholder; the raw update below replaces it in the
        // store.
        auto* agent = writer->insert(
            std::make_unique<Agent>(AgentType::claude, QStringLiteral("/opt/a%1").arg(++n), true, 0, now));
        // The row has to be in the database file before the update, which finds it by id over a
        // separate connection.
        writer->save();
        {
            // A kind this build does not know is stored as it came.
            SQLite::Database store(dir.filePath(QStringLiteral("data/default.store")).toStdString(),
                                   SQLite::OPEN_READWRITE);
            // Statement and connection live in their own block, so both are closed before the
            // writer saves again.
            SQLite::Statement update(store, "UPDATE agents SET type_raw = ? WHERE id = ?");
            update.bind(1, std::string(raw));
            update.bind(2, static_cast<int64_t>(agent->id().id));
            update.exec();
        }
        auto* conversation = writer->insert(std::make_unique<Conversation>(project, agent, now, now));
        writer->save();
        expected.append({conversation->id(), QString::fromLatin1(image)});
    }
    auto* alone = writer->insert(std::make_unique<Conversation>(project, nullptr, now, now));
    writer->save();
    expected.append({alone->id(), QStringLiteral("zorvan")});

    QList<PersistentIdentifier> ids;
    for (const auto& [id, image] : expected)
        ids << id;
    // A new context loads the agents from the store, with the updated kinds, instead of using the
    // writer's objects, which were created as claude.
    auto reader = persistence->makeContext();
    // Keyed by id, so the test does not depend on the order of the query's result; a row missing
    // from it fails the comparison below.
    QHash<PersistentIdentifier, QString> shown;
    for (const ConversationSummary& summary : ConversationQueries::withIDs(*reader, ids))
        shown.insert(summary.id, ConversationLists::iconName(summary.agentTypeRaw));
    for (const auto& [id, image] : expected)
        EXPECT_EQ(shown.value(id), image) << id.toText().toStdString();
}

TEST(ConversationListsRules, NeighbourOverTheLoadedRows) {
    const PersistentIdentifier a{QStringLiteral("Conversation"), 1}, b{QStringLiteral("Conversation"), 2},
        c{QStringLiteral("Conversation"), 3}, missing{QStringLiteral("Conversation"), 9};
    const QList<PersistentIdentifier> rows{a, b, c};
    // The next row is preferred and the last row falls back to the one before it. A sole row, or
    // an id not in the list, has no neighbour.
    EXPECT_EQ(ConversationLists::neighbour(rows, a), b);
    EXPECT_EQ(ConversationLists::neighbour(rows, b), c);
    EXPECT_EQ(ConversationLists::neighbour(rows, c), b);
    EXPECT_EQ(ConversationLists::neighbour({a}, a), std::nullopt);
    EXPECT_EQ(ConversationLists::neighbour(rows, missing), std::nullopt);
}

TEST(ConversationListsRules, DayTitlesInEnglish) {
    const QLocale english(QStringLiteral("en_US"));
    // Fixed, so the headings do not depend on the day the test runs. Weekday names reach six days
    // back, to Saturday the 14th; the 13th, seven days back, is a Friday like today and gets its
    // date instead.
    const QDateTime now(QDate(2024, 12, 20), QTime(15, 30)); // a Friday, local time
    struct Case {
        QDate day;
        const char* title;
    } cases[] = {
        {QDate(2024, 12, 20), "Today"},        {QDate(2024, 12, 19), "Yesterday"},
        {QDate(2024, 12, 17), "Tuesday"},      {QDate(2024, 12, 14), "Saturday"},
        {QDate(2024, 12, 13), "Dec 13, 2024"}, {QDate(2024, 12, 10), "Dec 10, 2024"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConversationLists::dayTitle(c.day, now, english), QString::fromLatin1(c.title))
            << c.day.toString(Qt::ISODate).toStdString();
    // Never prompted: the distant past, under its own date, in the calendar
    // the day was counted in (not the Julian one ICU keeps for old dates).
    EXPECT_EQ(ConversationLists::dayTitle(QDate(1, 1, 1), now, english), QStringLiteral("Jan 1, 1"));
    // QDate extends the Gregorian calendar backwards without a gap. Formatted by the Julian
    // calendar, this day would read Sep 24, 1582.
    EXPECT_EQ(ConversationLists::dayTitle(QDate(1582, 10, 4), now, english), QStringLiteral("Oct 4, 1582"));
}

// Rows in list order take the local day a conversion of each gives, also
// across changes of offset (one at midnight, where a day's hour repeats or
// a day starts an hour late) and for the never prompted.
TEST(ConversationListsRules, LocalDaysOfRowsInOrderAreTheirConvertedDays) {
    // A null value means the variable was unset, which is restored differently from one set to an
    // empty value.
    const QByteArray zoneBefore = qgetenv("TZ");
    const QDateTime neverPrompted(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    struct Zone {
        const char* name;
        QDate change; // a day whose offset changes
    } zones[] = {
        {"UTC", QDate(2018, 10, 28)},
        {"Europe/Berlin", QDate(2018, 10, 28)},
        {"Europe/Berlin", QDate(2018, 3, 25)},
        {"America/Sao_Paulo", QDate(2018, 2, 17)}, // back an hour at midnight
        {"America/Sao_Paulo", QDate(2018, 11, 4)}, // midnight skipped
    };
    for (const Zone& zone : zones) {
        // The C library takes up the new TZ only with the tzset() call that follows.
        qputenv("TZ", zone.name);
        ::tzset();
        // A fresh object for each zone, so nothing remembered from the previous zone can affect
        // the result.
        ConversationLists::LocalDays days;
        // Midnight UTC three days after the change; walking back five days covers about two days
        // before it as well. Steps of 7 minutes over 7200 give 1029 moments, newest first.
        const QDateTime last(zone.change.addDays(3), QTime(0, 0), Qt::UTC);
        int differing = 0;
        // Every 7 minutes back over five days, then the never prompted.
        for (qint64 minutes = 0; minutes <= 5 * 24 * 60; minutes += 7) {
            const QDateTime at = last.addSecs(-60 * minutes);
            // Adds 1 for each mismatch, so a broken zone reports one total instead of up to a
            // thousand failures.
            differing += days.dayOf(at) != ConversationLists::dayOf(at);
        }
        differing += days.dayOf(neverPrompted) != ConversationLists::dayOf(neverPrompted);
        EXPECT_EQ(differing, 0) << zone.name << " around " << zone.change.toString(Qt::ISODate).toStdString();
    }
    // Reached even after a mismatch, since EXPECT_EQ does not leave the function; an ASSERT would
    // leave the zone changed for later tests.
    if (zoneBefore.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zoneBefore);
    ::tzset();
}

TEST_F(ConversationListsTest, SubtitlesAreTheProjectOrTheRelativeCreationDate) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    // Taken once and used both for the stored dates and for the subtitle, so the distance is three
    // hours however long the store takes.
    const QDateTime now = QDateTime::currentDateTime();
    auto* conversation = writer->insert(
        std::make_unique<Conversation>(project, agent(), now.addSecs(-3 * 3600), now.addSecs(-3 * 3600)));
    writer->save();
    const ConversationSummary summary = ConversationQueries::withIDs(*writer, {conversation->id()}).front();
    const QLocale english(QStringLiteral("en_US"));
    // The flag picks the form: true gives the project's name, false the age relative to the given
    // time.
    EXPECT_EQ(ConversationLists::subtitle(summary, true, now, english), QStringLiteral("demo"));
    EXPECT_EQ(ConversationLists::subtitle(summary, false, now, english), QStringLiteral("3 hours ago"));
}

} // namespace
