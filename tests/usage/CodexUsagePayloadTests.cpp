/*
 * Checks how the JSON of a Codex usage answer turns into a snapshot of lanes and labels, without
 * network and at a fixed time. Text first goes through decode(), which throws when a value has the
 * wrong type, and the payload then builds the snapshot from a fallback label and the current time.
 * The main windows and the spend limits are strict about types, while entries of the additional
 * limits are read leniently and skipped one by one. Tests of bad input follow that split.
 */
#include "usage/AgentUsageHTTP.h"
#include "usage/CodexUsagePayload.h"

#include <gtest/gtest.h>

namespace {

using Kind = AgentUsageLane::Kind;

// Fixed, so that resets given as a number of seconds from now have exact expected values: 600
// seconds give 12:10.
const QDateTime now = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

// The reader function is handed to the shared HTTP decoder, so these tests pass through the same
// error conversion and see AgentUsageError instead of a JSON exception.
CodexUsagePayload decode(const char* body) {
    return AgentUsageHTTP::decode<CodexUsagePayload>(QByteArray(body), &CodexUsagePayload::read);
}

// The label is the caller's name for the account; it shows only when the answer brings no e-mail
// of its own.
AgentUsageSnapshot snapshot(const char* body, std::optional<QString> label = std::nullopt) {
    return decode(body).snapshot(label, now);
}

QDateTime at(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace

TEST(CodexUsagePayload, EmptyAnswerKeepsTheCallersLabel) {
    // Every part of the answer is optional, so an empty object is valid and gives an empty
    // snapshot, not an error.
    const AgentUsageSnapshot result = snapshot("{}", QStringLiteral("me@web"));
    EXPECT_TRUE(result.lanes.isEmpty());
    EXPECT_EQ(result.planLabel, std::nullopt);
    EXPECT_EQ(result.accountLabel, QStringLiteral("me@web"));
    EXPECT_EQ(result.workspaceLabel, std::nullopt);
    EXPECT_EQ(result.spend, std::nullopt);
    EXPECT_EQ(result.fetchedAt, now);
}

// Shaped like the endpoint's answer, extra keys and snake case included.
TEST(CodexUsagePayload, MainWindowsBecomeLanes) {
    const AgentUsageSnapshot result = snapshot(R"({
        "user_id": "user-1", "account_id": "acc-1", "email": "dev@example.com", "plan_type": "plus",
        "rate_limit": {"allowed": true, "limit_reached": false,
            "primary_window": {"used_percent": 12, "limit_window_seconds": 18000, "reset_after_seconds": 600},
            "secondary_window": {"used_percent": 40.5, "limit_window_seconds": 604800,
                                 "reset_after_seconds": 99, "reset_at": 1750000000}},
        "credits": {"has_credits": false, "unlimited": false, "balance": "0"}})",
                                               QStringLiteral("ignored@web"));
    // The e-mail in the answer beats the label passed in above.
    EXPECT_EQ(result.accountLabel, QStringLiteral("dev@example.com"));
    EXPECT_EQ(result.planLabel, QStringLiteral("Plus"));
    // The primary window only has a relative reset, so it counts from now. The secondary has both
    // forms, and the absolute reset_at is used, not the 99 seconds. The credits block adds no
    // lane.
    const QList<AgentUsageLane> expected = {
        {QStringLiteral("primary"), QStringLiteral("5h limit"), 12, now.addSecs(600), Kind::quota, true},
        {QStringLiteral("secondary"), QStringLiteral("Weekly"), 40.5, at(1750000000), Kind::quota, false},
    };
    EXPECT_EQ(result.lanes, expected);
}

TEST(CodexUsagePayload, WindowTitlesAndSessionFlags) {
    // Lengths are cut down to whole units, not rounded: 86399 seconds are 23h and 3599 are 59m,
    // while 30 seconds become 0m. From one day on the unit is days, so 89999 is still Daily and
    // 172800 is 2d; 30 and 31 days both read Monthly. The session flag is set for a positive
    // length below one day. A missing, zero or negative length gets the title Session but not the
    // flag.
    const struct {
        const char* length; // JSON text of limit_window_seconds, or empty for none
        const char* title;
        bool isSession;
    } cases[] = {
        {"", "Session", false},      {"0", "Session", false},       {"30", "0m limit", true},
        {"300", "5m limit", true},   {"18000", "5h limit", true},   {"86399", "23h limit", true},
        {"86400", "Daily", false},   {"89999", "Daily", false},     {"172800", "2d limit", false},
        {"604800", "Weekly", false}, {"2592000", "Monthly", false}, {"2678400", "Monthly", false},
        {"-5", "Session", false},    {"3599", "59m limit", true},
    };
    for (const auto& c : cases) {
        // An empty length leaves the key out altogether, which is a different input from a length
        // of 0.
        const std::string length = *c.length ? std::string(", \"limit_window_seconds\": ") + c.length : "";
        const std::string body = R"({"rate_limit": {"primary_window": {"used_percent": 1)" + length + "}}}";
        const AgentUsageSnapshot result = snapshot(body.c_str());
        ASSERT_EQ(result.lanes.size(), 1) << c.length;
        EXPECT_EQ(result.lanes[0].title, QString::fromLatin1(c.title)) << c.length;
        EXPECT_EQ(result.lanes[0].isSession, c.isSession) << c.length;
        // No reset key is sent in any row, and the window length must not be used to make up a
        // reset time.
        EXPECT_EQ(result.lanes[0].resetsAt, std::nullopt);
    }
}

TEST(CodexUsagePayload, WindowsWithoutUsedPercentGiveNoLane) {
    // A window without a percentage is left out instead of being shown as 0 percent used. The
    // fraction in reset_at is kept, so .5 becomes 500 milliseconds.
    const AgentUsageSnapshot result = snapshot(R"({"rate_limit": {
        "primary_window": {"used_percent": 3, "reset_at": 1750000000.5, "reset_after_seconds": 10},
        "secondary_window": {"limit_window_seconds": 604800}}})");
    ASSERT_EQ(result.lanes.size(), 1);
    EXPECT_EQ(result.lanes[0].id, QStringLiteral("primary"));
    // resetAt wins over resetAfterSeconds.
    EXPECT_EQ(result.lanes[0].resetsAt, at(1750000000).addMSecs(500));
}

TEST(CodexUsagePayload, AdditionalLimitsAreForgiving) {
    // A nested window that is an object is the sole source of numbers: "nested-first" gives no
    // lane although 50 stands beside its window. When window is missing or not an object, as with
    // "soon", the fields of the entry itself are read. Entries without a usable percentage, and
    // items that are not objects, drop out without affecting their neighbours.
    const AgentUsageSnapshot result = snapshot(R"({"additional_rate_limits": [
        {"id": "skipped", "window": {"limit_window_seconds": 60}},
        {"name": "Code review", "window": {"used_percent": 7, "limit_window_seconds": 604800, "reset_at": 1750000000}},
        {"label": "Images", "used_percent": 9, "reset_after_seconds": 30},
        {"id": 5, "window": "soon", "used_percent": 11, "limit_window_seconds": 86400},
        {"id": "flat-broken", "used_percent": "lots", "window": null},
        "not an object",
        {"id": "nested-first", "window": {"limit_window_seconds": 60}, "used_percent": 50},
        {"id": "gpu", "name": 3, "label": "GPU", "window": {"used_percent": 1}},
        {"id": "extra", "window": {"used_percent": 2}}]})");
    // A missing or non-string id is replaced by the position in the sent list, skipped entries
    // included, so "Code review" is additional-1 although it is the first lane. The title comes
    // from a string name or label, then from the window length, as in Daily, and last from the
    // fixed text "Extra limit".
    const QList<AgentUsageLane> expected = {
        {QStringLiteral("additional-1"), QStringLiteral("Code review"), 7, at(1750000000), Kind::quota,
         false},
        {QStringLiteral("additional-2"), QStringLiteral("Images"), 9, now.addSecs(30), Kind::quota, false},
        {QStringLiteral("additional-3"), QStringLiteral("Daily"), 11, std::nullopt, Kind::quota, false},
        {QStringLiteral("gpu"), QStringLiteral("GPU"), 1, std::nullopt, Kind::quota, false},
        {QStringLiteral("extra"), QStringLiteral("Extra limit"), 2, std::nullopt, Kind::quota, false},
    };
    EXPECT_EQ(result.lanes, expected);
}

TEST(CodexUsagePayload, SpendLane) {
    // The individual limit is used even when the shared one is fuller.
    EXPECT_EQ(snapshot(R"({"spend_control": {"individual_limit": {"used_percent": 10, "reset_at": 1750000000},
                                             "shared_limit": {"used_percent": 90}}})")
                  .lanes,
              (QList<AgentUsageLane>{{QStringLiteral("spend"), QStringLiteral("Spend limit"), 10,
                                      at(1750000000), Kind::budget, false}}));
    // The shared limit counts only when the answer has no individual limit at all.
    EXPECT_EQ(snapshot(R"({"spend_control": {"shared_limit": {"used_percent": 90}}})").lanes,
              (QList<AgentUsageLane>{{QStringLiteral("spend"), QStringLiteral("Spend limit"), 90,
                                      std::nullopt, Kind::budget, false}}));
    // An individual limit without a percentage hides the shared one.
    EXPECT_TRUE(
        snapshot(R"({"spend_control": {"individual_limit": {}, "shared_limit": {"used_percent": 90}}})")
            .lanes.isEmpty());

    // Lanes keep their order: windows, additional limits, spend.
    const AgentUsageSnapshot all = snapshot(R"({"spend_control": {"shared_limit": {"used_percent": 1}},
        "additional_rate_limits": [{"used_percent": 2}],
        "rate_limit": {"secondary_window": {"used_percent": 3}, "primary_window": {"used_percent": 4}}})");
    // The JSON above names the parts in the opposite order, so the result shows that the order is
    // set by the code and not by the answer.
    QStringList ids;
    for (const AgentUsageLane& lane : all.lanes)
        ids << lane.id;
    EXPECT_EQ(ids, (QStringList{"primary", "secondary", "additional-0", "spend"}));
}

TEST(CodexUsagePayload, PlanLabels) {
    // Words are split at spaces only, and each gets one capital followed by small letters. An
    // underscore does not split, so "team_plus" becomes "Team_plus". An empty plan gives no label,
    // just like a missing one.
    const struct {
        std::optional<QString> plan;
        std::optional<QString> label;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("PRO"), QStringLiteral("Pro")},
        {QStringLiteral("enterprise"), QStringLiteral("Enterprise")},
        {QStringLiteral("edu"), QStringLiteral("Edu")},
        {QStringLiteral("self serve BUSINESS"), QStringLiteral("Self Serve Business")},
        {QStringLiteral("team_plus"), QStringLiteral("Team_plus")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodexUsagePayload::planLabel(c.plan), c.label)
            << c.plan.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(CodexUsagePayload, WrongTypesFailTheWholeAnswer) {
    // One wrong type rejects everything, even if other parts are good, unlike in the additional
    // limits, where only the entry is lost. The window length has to be a whole number, so 1.5
    // fails, though percentages and reset times may have fractions.
    for (const char* body : {
             R"({"rate_limit": {"primary_window": {"used_percent": "12"}}})",
             R"({"rate_limit": []})",
             R"({"additional_rate_limits": {}})",
             R"({"rate_limit": {"primary_window": {"limit_window_seconds": 1.5}}})",
             R"({"spend_control": {"shared_limit": {"reset_at": "soon"}}})",
             R"({"email": 3})",
             R"([])",
         }) {
        try {
            decode(body);
            // Reached only when decode() returns normally. It does not stop the loop, so the
            // remaining bodies are still tried.
            ADD_FAILURE() << body;
        } catch (const AgentUsageError& error) {
            EXPECT_EQ(error.kind(), AgentUsageError::Kind::decoding) << body;
        }
    }
    // Nulls are absent values.
    EXPECT_TRUE(snapshot(R"({"email": null, "rate_limit": {"primary_window": null}, "spend_control": null})")
                    .lanes.isEmpty());
}
