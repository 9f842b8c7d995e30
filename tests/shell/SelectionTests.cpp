// Selection values, the navigation history and the saved window selection.

#include "FakeStore.h"
#include "shell/DecodingError.h"
#include "shell/WindowNavigationHistory.h"
#include "shell/WindowSelectionSnapshot.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Snapshot = WindowNavigationHistory::Snapshot;

// Checks the value types behind a window's navigation: content and detail selections, the back and
// forward history, and the snapshot kept as JSON. A snapshot goes out through toJson and back
// through fromJson, which throws DecodingError on a malformed part; resolve then drops, part by
// part, what a store cannot find. The helpers make identifiers without a store, write JSON on one
// line and read snapshots from literals. Nothing here touches a database: FakeStore stands in
// where look-ups are needed.
PersistentIdentifier id(const char* entity, qint64 row) {
    return {QLatin1String(entity), row};
}

// QJsonObject keeps its keys sorted, so the same object always gives the same bytes and can be
// compared with a literal.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The literal must be valid JSON with an object at the top. Anything else becomes an empty object
// here, which reads as an empty snapshot and would hide a mistake in a test.
WindowSelectionSnapshot parse(const char* json) {
    return WindowSelectionSnapshot::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

} // namespace

TEST(SelectionValues, EqualWhenSameCaseAndIdentifier) {
    const auto x = id("Project", 7);
    // The store an identifier came from is not part of it.
    const PersistentIdentifier fromStore{QStringLiteral("Project"), 7, QStringLiteral("a-store-uuid")};
    EXPECT_EQ(ContentViewType::project(fromStore), ContentViewType::project(x));
    // Values that compare equal must hash equal, or a hash container would miss one of them.
    EXPECT_EQ(qHash(ContentViewType::project(fromStore)), qHash(ContentViewType::project(x)));
    // Same identifier, different case.
    EXPECT_NE(ContentViewType::project(x), ContentViewType::pinned(x));
    // Different values may share a hash in general; this checks that the kind goes into it and not
    // just the identifier.
    EXPECT_NE(qHash(ContentViewType::project(x)), qHash(ContentViewType::pinned(x)));
    // The latest conversations hold no identifier, however made.
    const ContentViewType latest = ContentViewType::make(ContentViewType::Kind::latestConversations, x);
    EXPECT_EQ(latest, ContentViewType::latestConversations());
    EXPECT_EQ(qHash(latest), qHash(ContentViewType::latestConversations()));
    // A default-constructed value means the latest conversations. No selection at all is expressed
    // by an empty optional.
    EXPECT_EQ(ContentViewType(), ContentViewType::latestConversations());
    EXPECT_NE(ContentViewType::latestConversations(), ContentViewType::project(x));
    EXPECT_NE(DetailViewType::conversation(id("Conversation", 1)), DetailViewType::newConversation(x));
    EXPECT_NE(DetailViewType::conversation(id("Conversation", 1)),
              DetailViewType::conversation(id("Conversation", 2)));
}

TEST(NavigationHistory, RecordAndStepBackAndForward) {
    // The three differ in shape: content with an identifier, content without one, and a detail
    // alone.
    const Snapshot a{ContentViewType::project(id("Project", 1)), std::nullopt};
    const Snapshot b{ContentViewType::latestConversations(), std::nullopt};
    const Snapshot c{std::nullopt, DetailViewType::githubPull(id("GithubPullRequest", 3))};
    WindowNavigationHistory history;
    history.record(a.content, a.detail);
    EXPECT_TRUE(history.back().isEmpty()) << "the empty snapshot is never pushed";
    history.record(b.content, b.detail);
    history.record(c.content, c.detail);

    // Before this step back is [a, b] and the current one is c. The two steps return b and then a,
    // and each puts the snapshot it leaves at the end of forward.
    EXPECT_EQ(history.stepBack(), b);
    EXPECT_EQ(history.stepBack(), a);
    EXPECT_EQ(history.current(), a);
    EXPECT_TRUE(history.back().isEmpty());
    // The nearest entry is the last one in the list: stepForward takes b before c.
    EXPECT_EQ(history.forward(), (QList<Snapshot>{c, b}));

    // The window records the snapshot it stepped to: forward must survive.
    history.record(a.content, a.detail);
    EXPECT_EQ(history.forward(), (QList<Snapshot>{c, b}));

    EXPECT_EQ(history.stepForward(), b);
    EXPECT_EQ(history.back(), QList<Snapshot>{a});
    EXPECT_EQ(history.forward(), QList<Snapshot>{c});

    // A new selection after stepping back drops the forward list.
    history.record(std::nullopt, DetailViewType::conversation(id("Conversation", 9)));
    EXPECT_TRUE(history.forward().isEmpty());
    EXPECT_EQ(history.back(), (QList<Snapshot>{a, b}));
}

TEST(NavigationHistory, SteppingWithNothingToStepTo) {
    WindowNavigationHistory history;
    EXPECT_EQ(history.stepBack(), std::nullopt);
    EXPECT_EQ(history.stepForward(), std::nullopt);
    // A step that finds nothing leaves the history exactly as new.
    EXPECT_EQ(history, WindowNavigationHistory());

    // Back from an empty current (a purge can leave back entries behind it)
    // does not push the empty snapshot forward.
    history.record(ContentViewType::latestConversations(), std::nullopt);
    // Recording an empty selection pushes the latest list onto back and leaves the current
    // snapshot empty, which sets up the case.
    history.record(std::nullopt, std::nullopt);
    EXPECT_EQ(history.back().size(), 1);
    history.stepBack();
    EXPECT_TRUE(history.forward().isEmpty());
}

TEST(NavigationHistory, ForgetPurgesListsButNotCurrent) {
    WindowNavigationHistory history;
    for (qint64 row = 1; row <= 4; ++row)
        history.record(ContentViewType::project(id("Project", row)), std::nullopt);
    history.stepBack(); // current 3, back [1,2], forward [4]
    const WindowNavigationHistory before = history;

    // The predicate matches only the current snapshot, project 3, so neither list loses anything.
    history.forget([](const Snapshot& s) { return s.content == ContentViewType::project(id("Project", 3)); });
    EXPECT_EQ(history, before);

    // Even a predicate that matches everything spares the current snapshot, which is still what
    // the window shows.
    history.forget([](const Snapshot&) { return true; });
    EXPECT_TRUE(history.back().isEmpty());
    EXPECT_TRUE(history.forward().isEmpty());
    EXPECT_EQ(history.current(), before.current());
}

TEST(WindowSelectionSnapshot, JsonRoundTrip) {
    const auto p = id("Project", 1);
    // The cases cover no parts, one part, both parts, five content kinds and four detail kinds.
    const WindowSelectionSnapshot cases[] = {
        {},
        {ContentViewType::project(p), DetailViewType::conversation(id("Conversation", 2))},
        {ContentViewType::latestConversations(), DetailViewType::newConversation(p)},
        {ContentViewType::github(id("GithubIntegration", 3)), std::nullopt},
        {ContentViewType::linear(id("LinearIntegration", 4)),
         DetailViewType::linearIssue(id("LinearIssue", 5))},
        {ContentViewType::pinned(id("GithubPullRequestsPinnedItem", 6)),
         DetailViewType::githubPull(id("GithubPullRequest", 7))},
        {std::nullopt, DetailViewType::conversation(id("Conversation", 8))},
    };
    for (const auto& snapshot : cases) {
        const QJsonObject json = snapshot.toJson();
        EXPECT_EQ(WindowSelectionSnapshot::fromJson(json), snapshot) << compact(json).toStdString();
        EXPECT_EQ(qHash(WindowSelectionSnapshot::fromJson(json)), qHash(snapshot));
    }
    // An absent part writes no key at all, so the empty snapshot is an empty object.
    EXPECT_EQ(compact(cases[0].toJson()), QByteArray("{}"));
    // Pins the stored form, which settings already written depend on: the kind is the key, its
    // identifier sits under _0, and a kind without an identifier has an empty object.
    EXPECT_EQ(
        compact(cases[2].toJson()),
        QByteArray(
            R"({"content":{"latestConversations":{}},"detail":{"newConversation":{"_0":{"entity":"Project","id":1}}}})"));
    EXPECT_NE(cases[1], (WindowSelectionSnapshot{cases[1].content, std::nullopt}));
}

TEST(WindowSelectionSnapshot, LenientReading) {
    // Unknown keys inside the object of a kind are ignored, and a null detail reads like an absent
    // one.
    const auto latest = parse(R"({"content":{"latestConversations":{"x":1},"other":2},"detail":null})");
    EXPECT_EQ(latest, (WindowSelectionSnapshot{ContentViewType::latestConversations(), std::nullopt}));
    const auto extra = parse(R"({"content":{"project":{"_0":{"entity":"Project","id":4},"_1":true}}})");
    EXPECT_EQ(extra.content, ContentViewType::project(id("Project", 4)));
}

TEST(WindowSelectionSnapshot, MalformedPartsFailTheWholeSnapshot) {
    // In order: two kinds at once, no kind, no identifier, text in place of the identifier, row 0,
    // and an array or a string where an object belongs. In the last entry the content is fine and
    // only the detail is broken, yet the whole snapshot fails.
    const char* invalid[] = {
        R"({"content":{"github":{"_0":{"entity":"GithubIntegration","id":1}},"linear":{"_0":{"entity":"LinearIntegration","id":2}}}})",
        R"({"content":{}})",
        R"({"content":{"project":{}}})",
        R"({"content":{"project":{"_0":"Project/1"}}})",
        R"({"content":{"project":{"_0":{"entity":"Project","id":0}}}})",
        R"({"content":{"project":[]}})",
        R"({"content":"project"})",
        R"({"content":{"latestConversations":{}},"detail":{"conversation":{}}})",
    };
    for (const char* json : invalid)
        EXPECT_THROW(parse(json), DecodingError) << json;
    // The loop above already showed that this input throws; here only the message is checked.
    try {
        parse(invalid[1]);
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
}

TEST(WindowSelectionSnapshot, ResolvesEachPartOnItsOwn) {
    FakeStore store;
    const auto project = store.project();
    const auto live = store.conversation(project);
    // The second argument marks the conversation as archived, which for resolve is the same as not
    // finding it.
    const auto archived = store.conversation(project, true);
    const auto integration = store.add(StoredEntities::githubIntegration);
    const auto pull = store.add(StoredEntities::githubPullRequest, integration);
    const auto pinned = store.add(StoredEntities::linearIssuesPinnedItem);
    // A well-formed identifier that was never added to the store.
    const auto gone = id("Project", 999);
    using C = ContentViewType;
    using D = DetailViewType;

    // Holds the expected result of each part separately. With the project gone and the pull
    // request alive, for example, only the detail remains: resolve does not fill in or clear one
    // part because of the other.
    struct Case {
        WindowSelectionSnapshot saved;
        std::optional<C> content;
        std::optional<D> detail;
    } cases[] = {
        {{C::project(project), D::conversation(live)}, C::project(project), D::conversation(live)},
        {{C::project(project), D::conversation(archived)}, C::project(project), std::nullopt},
        {{C::project(gone), D::githubPull(pull)}, std::nullopt, D::githubPull(pull)},
        {{C::latestConversations(), D::newConversation(gone)}, C::latestConversations(), std::nullopt},
        {{C::pinned(pinned), std::nullopt}, C::pinned(pinned), std::nullopt},
        // An identifier of another kind than the case holds finds nothing.
        {{C::linear(integration), D::conversation(project)}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto [content, detail] = c.saved.resolve(store);
        EXPECT_EQ(content, c.content) << compact(c.saved.toJson()).toStdString();
        EXPECT_EQ(detail, c.detail) << compact(c.saved.toJson()).toStdString();
    }
    FakeStore empty;
    // The latest conversations hold no identifier to look up, so they resolve even against an
    // empty store.
    EXPECT_EQ(WindowSelectionSnapshot(C::latestConversations(), std::nullopt).resolve(empty).first,
              C::latestConversations());
}
