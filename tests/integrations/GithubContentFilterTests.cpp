/*
 * Tests a pull request filter both as a plain value and as a selection over a store. The value
 * tests compare its caption, search query, option names, facets, hash and JSON with fixed results.
 * The fixture then writes sixteen pull requests under two accounts and keeps a copy of each in
 * memory. A second, hand-written form of the rules runs over those copies, and the URLs it picks
 * must equal what the filter's predicate fetches. Copies and stored rows must come from the same
 * payloads, or a mismatch would say nothing about the predicate.
 */
#include "IntegrationStore.h"

#include "model/GithubContentFilter.h"
#include "model/GithubFilterFacet.h"

using F = GithubContentFilter;
using Inv = GithubFilterInvolvement;
using St = GithubFilterState;
using Rev = GithubFilterReview;
using Chk = GithubFilterChecks;
using Dr = GithubFilterDraft;

TEST(GithubContentFilter, CaptionAndQuery) {
    struct Case {
        F filter;
        QString summary;
        // Compared as one whole text, so the order of terms counts: type and sort, state,
        // repositories, involvement, review, checks, draft. Closed takes two terms, is:closed and
        // is:unmerged, because a merged pull request is closed as well.
        QString query;
    };
    // The caption names an involvement only when it differs from the default of its scope, which
    // is involved without repositories and anyone with them. That is why "Anyone" appears in the
    // third case and "Involving me" in the fourth. Without repositories, anyone still searches
    // with involves:@me, so the first and third cases share one query under different captions.
    const Case cases[] = {
        {F(), QStringLiteral("From my activity"),
         QStringLiteral("is:pr sort:updated-desc state:open involves:@me")},
        {F({QStringLiteral("b/x"), QStringLiteral("a/y")}, Inv::anyone, St::open, Rev::any, Chk::any,
           Dr::all),
         QStringLiteral("In: a/y, b/x"),
         QStringLiteral("is:pr sort:updated-desc state:open repo:a/y repo:b/x")},
        {F({}, Inv::anyone, St::open, Rev::any, Chk::any, Dr::all),
         QStringLiteral("From my activity · Anyone"),
         QStringLiteral("is:pr sort:updated-desc state:open involves:@me")},
        {F({QStringLiteral("a/y")}, Inv::involved, St::open, Rev::any, Chk::any, Dr::all),
         QStringLiteral("In: a/y · Involving me"),
         QStringLiteral("is:pr sort:updated-desc state:open repo:a/y involves:@me")},
        {F({}, Inv::involved, St::closed, Rev::changesRequested, Chk::failing, Dr::hideDrafts),
         QStringLiteral("From my activity · Closed · Changes requested · Checks failing · Hide drafts"),
         QStringLiteral("is:pr sort:updated-desc is:closed is:unmerged involves:@me review:changes_requested "
                        "status:failure draft:false")},
        {F({QStringLiteral("my org/repo name")}, Inv::reviewRequested, St::merged, Rev::notReviewed,
           Chk::pending, Dr::draftsOnly),
         QStringLiteral("In: my org/repo name · Review requested · Merged · Not reviewed · Checks pending · "
                        "Drafts only"),
         QStringLiteral("is:pr sort:updated-desc is:merged repo:my org/repo name review-requested:@me "
                        "review:none status:pending draft:true")},
        {F({}, Inv::authored, St::open, Rev::approved, Chk::passing, Dr::all),
         QStringLiteral("From my activity · Authored by me · Approved · Checks passing"),
         QStringLiteral("is:pr sort:updated-desc state:open author:@me review:approved status:success")},
        {F({}, Inv::assigned, St::open, Rev::reviewRequired, Chk::any, Dr::all),
         QStringLiteral("From my activity · Assigned to me · Review required"),
         QStringLiteral("is:pr sort:updated-desc state:open assignee:@me review:required")},
        {F({}, Inv::mentioned, St::open, Rev::any, Chk::any, Dr::all),
         QStringLiteral("From my activity · Mentioning me"),
         QStringLiteral("is:pr sort:updated-desc state:open mentions:@me")},
        // Code-point order: upper case before lower case, and past U+FFFF by
        // scalar value (U+FF5A before U+1D538, which UTF-16 order reverses).
        {F({QStringLiteral("alpha/y"), QStringLiteral("Zeta/x")}, Inv::anyone, St::open, Rev::any, Chk::any,
           Dr::all),
         QStringLiteral("In: Zeta/x, alpha/y"),
         QStringLiteral("is:pr sort:updated-desc state:open repo:Zeta/x repo:alpha/y")},
        {F({QString::fromUcs4(U"\U0001D538/r"), QString::fromUcs4(U"\uFF5A/r")}, Inv::anyone, St::open,
           Rev::any, Chk::any, Dr::all),
         QString::fromUcs4(U"In: \uFF5A/r, \U0001D538/r"),
         QString::fromUcs4(U"is:pr sort:updated-desc state:open repo:\uFF5A/r repo:\U0001D538/r")},
    };
    // The last case depends on how U+1D538 is held in a QString, as the pair D835 DD38. Compared
    // unit by unit, D835 is below FF5A and would come first; compared by code point, 1D538 is
    // above FF5A and comes last. Caption and query must agree on this order.
    for (const Case& c : cases) {
        EXPECT_EQ(c.filter.summary(), c.summary);
        EXPECT_EQ(c.filter.searchQuery(), c.query);
    }
}

TEST(GithubContentFilter, OptionsFacetsAndInvolvementChoices) {
    using namespace GithubFilterOptions;
    // The six include anyone, although that choice is not offered for each filter, as the end of
    // this test shows.
    EXPECT_EQ(all<Inv>().size(), 6u);
    EXPECT_EQ(rawValue(Inv::reviewRequested), QStringLiteral("reviewRequested"));
    EXPECT_EQ(title(St::merged), QStringLiteral("Merged"));
    EXPECT_EQ(systemImage(St::merged), QStringLiteral("arrow.trianglehead.merge"));
    EXPECT_EQ(systemImage(Inv::assigned), QStringLiteral("person.crop.circle.badge.checkmark"));
    // Raw values match by exact case. A different spelling gives nullopt instead of a default,
    // which lets a caller tell an unknown value from a real one.
    EXPECT_EQ(fromRaw<Dr>(QStringLiteral("hideDrafts")), Dr::hideDrafts);
    EXPECT_EQ(fromRaw<Dr>(QStringLiteral("HideDrafts")), std::nullopt);
    // Going from option to identifier and back must return the same option, so two options sharing
    // one identifier would fail here.
    for (Chk option : all<Chk>())
        EXPECT_EQ(fromRaw<Chk>(identifier(option)), option);

    EXPECT_EQ(GithubFilterFacets::available(GithubIntegrationSelectedContent::pulls).size(), 6);
    // Issues and actions offer fewer facets than pull requests. The lists are compared whole, so a
    // change of order fails as well as a missing entry.
    EXPECT_EQ(GithubFilterFacets::available(GithubIntegrationSelectedContent::issues),
              (QList<GithubFilterFacet>{GithubFilterFacet::repository, GithubFilterFacet::involvement,
                                        GithubFilterFacet::state}));
    EXPECT_EQ(GithubFilterFacets::available(GithubIntegrationSelectedContent::actions),
              QList<GithubFilterFacet>{GithubFilterFacet::repository});
    EXPECT_EQ(GithubFilterFacets::title(GithubFilterFacet::involvement), QStringLiteral("Scope"));

    F filter;
    // With no repositories chosen, anyone is left out, in line with the query, which would search
    // for involves:@me in that case anyway.
    EXPECT_EQ(filter.availableInvolvements(), (QList<Inv>{Inv::involved, Inv::authored, Inv::assigned,
                                                          Inv::reviewRequested, Inv::mentioned}));
    // Choosing a repository is enough to bring anyone back, and it goes to the front of the list.
    // The choices therefore have to be asked for again after the repositories change.
    filter.repositoryFullNames = {QStringLiteral("a/b")};
    EXPECT_EQ(filter.availableInvolvements().size(), 6);
    EXPECT_EQ(filter.availableInvolvements().front(), Inv::anyone);
}

TEST(GithubContentFilter, EqualityAndHashIgnoreRepositoryOrder) {
    QSet<QString> one;
    QSet<QString> other;
    // The same forty names go in from opposite ends. A QSet promises no iteration order, and two
    // equal sets may be walked differently, so a hash that mixed the names in the order it met
    // them could differ for equal filters.
    for (int i = 0; i < 40; ++i)
        one.insert(QStringLiteral("o/r%1").arg(i));
    for (int i = 39; i >= 0; --i)
        other.insert(QStringLiteral("o/r%1").arg(i));
    const F a(one, Inv::anyone, St::open, Rev::any, Chk::any, Dr::all);
    const F b(other, Inv::anyone, St::open, Rev::any, Chk::any, Dr::all);
    EXPECT_EQ(a, b);
    // Both sides need the same seed, since equal values promise equal hashes only under one seed.
    EXPECT_EQ(qHash(a, 7), qHash(b, 7));
    F c = b;
    // Only the draft choice differs now, so the two checks below show that this field takes part
    // in equality and in the hash. Unequal values may share a hash in general; this pair is just
    // expected not to.
    c.draft = Dr::hideDrafts;
    EXPECT_NE(a, c);
    EXPECT_NE(qHash(a), qHash(c));
}

TEST(GithubContentFilter, JsonRoundTripAndStrictDecoding) {
    // Each field is set to something other than its default, so a field that was dropped and
    // refilled with the default would break the round trip.
    const F filter({QStringLiteral("b/x"), QStringLiteral("a/y")}, Inv::mentioned, St::closed,
                   Rev::notReviewed, Chk::pending, Dr::draftsOnly);
    EXPECT_EQ(F::fromJson(filter.toJson()), filter);
    EXPECT_EQ(F::fromJson(F().toJson()), F());
    // Other keys are ignored.
    EXPECT_EQ(F::fromJson(R"({"repositoryFullNames":[],"involvement":"involved","state":"open",
        "review":"any","checks":"any","draft":"all","extra":1})"),
              F());

    // Each text has one fault, paired with the path that the error must name: a missing key, a
    // wrong type, a wrong case, a string in place of a list, a bad element with its index, a top
    // level that is no object, and text cut off in the middle.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"repositoryFullNames":[],"involvement":"involved","state":"open","review":"any","checks":"any"})",
         "$.draft"},
        {R"({"repositoryFullNames":[],"involvement":"involved","state":"open","review":"any","checks":"any",
            "draft":true})",
         "$.draft"},
        {R"({"repositoryFullNames":[],"involvement":"Involved","state":"open","review":"any","checks":"any",
            "draft":"all"})",
         "$.involvement"},
        {R"({"repositoryFullNames":"a/b","involvement":"involved","state":"open","review":"any","checks":"any",
            "draft":"all"})",
         "$.repositoryFullNames"},
        {R"({"repositoryFullNames":["a/b",3],"involvement":"involved","state":"open","review":"any",
            "checks":"any","draft":"all"})",
         "$.repositoryFullNames[1]"},
        {R"([1])", "$"},
        {R"({"repo)", "$"},
    };
    for (const auto& [json, path] : bad) {
        try {
            F::fromJson(json);
            // Reached only when decoding did not throw. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "decoded " << json;
        } catch (const F::DecodingError& error) {
            // The colon closes the path. Without it the bare "$" would also accept an error at
            // "$.draft", and "$.repositoryFullNames" would accept one at its element [1].
            EXPECT_TRUE(std::string(error.what()).starts_with(std::string(path) + ":")) << error.what();
        }
    }
}

namespace {

// One cached pull request as the test wrote it, for the rules in memory.
struct Stored {
    GithubPullRequestPayload payload;
    bool involvesMe;
    bool ofFirst; // belongs to the first account
    QDateTime syncedAt;
};

// The selection rules, read straight from their description.
bool selected(const Stored& p, const F& f, const QString& username) {
    // The account comes before the other rules: rows of the second account are never selected,
    // even when they satisfy the rest of the filter.
    if (!p.ofFirst)
        return false;
    // The scope has two exclusive forms. Without repositories a row must involve the user; with
    // them only the repository name counts, so a row in a chosen repository passes even when
    // involvesMe is false.
    if (f.repositoryFullNames.isEmpty() ? !p.involvesMe
                                        : !f.repositoryFullNames.contains(p.payload.repositoryName))
        return false;
    // Authored is the only involvement that narrows the stored rows; the other choices fall
    // through and select the same as anyone. Logins are compared without case, so "Mona" matches
    // "MoNa", and a row without an author never matches.
    if (f.involvement == Inv::authored &&
        (!p.payload.authorLogin || p.payload.authorLogin->toLower() != username.toLower()))
        return false;
    // This check and the next split the three states between them. Open looks only at closed,
    // merged looks only at merged, and closed needs closed true with merged false. A row that is
    // merged but not closed is thus selected both as open and as merged, while one that is both
    // closed and merged counts as merged only.
    if (!(f.state == St::merged || p.payload.closed == (f.state == St::closed)))
        return false;
    if (!(f.state == St::open || p.payload.merged == (f.state == St::merged)))
        return false;
    if (!(f.draft == Dr::all || p.payload.isDraft == (f.draft == Dr::draftsOnly)))
        return false;
    // Stays empty for notReviewed, and the comparison below then selects exactly the rows that
    // have no decision. The any choice leaves it empty too, which is why that choice is tested
    // separately.
    std::optional<GithubReviewDecision> decision;
    if (f.review == Rev::approved)
        decision = GithubReviewDecision::approved;
    if (f.review == Rev::changesRequested)
        decision = GithubReviewDecision::changesRequested;
    if (f.review == Rev::reviewRequired)
        decision = GithubReviewDecision::reviewRequired;
    if (f.review != Rev::any && p.payload.reviewDecision != decision)
        return false;
    // Failing and pending each cover two stored states. A row without a check state passes only
    // under any, so it is not treated as pending.
    std::vector<GithubCheckState> states;
    if (f.checks == Chk::passing)
        states = {GithubCheckState::success};
    if (f.checks == Chk::failing)
        states = {GithubCheckState::failure, GithubCheckState::error};
    if (f.checks == Chk::pending)
        states = {GithubCheckState::pending, GithubCheckState::expected};
    if (f.checks != Chk::any && (!p.payload.checkState || std::find(states.begin(), states.end(),
                                                                    *p.payload.checkState) == states.end()))
        return false;
    return true;
}

// Gives each test a freshly filled store, together with the same rows in memory. The row values
// repeat with different periods, so that repositories, authors, decisions, checks and states meet
// in many combinations.
class FilterStore : public IntegrationStore {
protected:
    void SetUp() override {
        IntegrationStore::SetUp();
        auto context = persistence->makeContext();
        // The login differs in case from the author "Mona" used below, so the authored rule works
        // only if it ignores case.
        auto* first = context->insert(std::make_unique<GithubIntegration>(
            std::nullopt, QStringLiteral("MoNa"), GithubIntegrationSelectedContent::pulls));
        auto* second = context->insert(std::make_unique<GithubIntegration>(
            std::nullopt, QStringLiteral("other"), GithubIntegrationSelectedContent::pulls));
        const QString repositories[] = {QStringLiteral("a/y"), QStringLiteral("b/x"), QStringLiteral("c/z")};
        const std::optional<QString> authors[] = {std::nullopt, QStringLiteral("Mona"),
                                                  QStringLiteral("hubot")};
        const std::optional<GithubReviewDecision> decisions[] = {std::nullopt, GithubReviewDecision::approved,
                                                                 GithubReviewDecision::changesRequested,
                                                                 GithubReviewDecision::reviewRequired};
        const std::optional<GithubCheckState> checks[] = {std::nullopt,
                                                          GithubCheckState::success,
                                                          GithubCheckState::failure,
                                                          GithubCheckState::error,
                                                          GithubCheckState::pending,
                                                          GithubCheckState::expected};
        // 0: open, 1: closed, 2: merged (closed too), 3: merged but not closed
        // (stored as GitHub gave it; nothing is corrected).
        for (int i = 0; i < 16; ++i) {
            // Row 3 as an example: repository a/y, author Mona, review required, check state
            // error, closed without merge, draft. Row 9 has state 3, so it is merged but not
            // closed.
            GithubPullRequestPayload payload = pull(QStringLiteral("https://github.com/pr/%1").arg(i));
            payload.repositoryName = repositories[i % 3];
            payload.authorLogin = authors[(i / 2) % 3];
            payload.reviewDecision = decisions[i % 4];
            payload.checkState = checks[i % 6];
            const int state = (i / 3) % 4;
            payload.closed = state == 1 || state == 2;
            payload.merged = state >= 2;
            payload.isDraft = i % 5 == 1 || i % 5 == 3;
            // Even rows involve the user, and the second condition adds row 3, which the closed
            // and failing case of a later test relies on. Rows 0 to 11 belong to the first
            // account, 12 to 15 to the second.
            Stored row{payload, i % 2 == 0 || i % 7 == 3, i < 12, at(i)};
            auto* stored =
                context->insert(std::make_unique<GithubPullRequest>(payload, row.involvesMe, row.syncedAt));
            stored->setIntegration(row.ofFirst ? first : second);
            rows.push_back(row);
        }
        context->save();
        firstID = first->id();
    }

    // Index i here is the pull request whose URL ends in i; what the store returns is judged
    // against this list.
    std::vector<Stored> rows;
    PersistentIdentifier firstID;
};

// Sorted as text, so pr/10 comes before pr/2. That is fine as long as the expected list is sorted
// in the same way, since the order of the fetch is not under test there.
QStringList urls(const std::vector<GithubPullRequest*>& pulls) {
    QStringList list;
    for (const GithubPullRequest* pull : pulls)
        list << pull->url();
    list.sort();
    return list;
}

} // namespace

TEST_F(FilterStore, PullsPredicateSelectsWhatTheRulesSelect) {
    auto context = persistence->makeContext();
    const QString username = QStringLiteral("MoNa");
    // Counts the filters that select something. Without it the test could pass by comparing empty
    // lists with empty lists.
    int nonEmpty = 0;
    for (const QSet<QString>& repositories :
         {QSet<QString>{}, QSet<QString>{QStringLiteral("a/y"), QStringLiteral("c/z")}})
        for (Inv involvement : GithubFilterOptions::all<Inv>())
            for (St state : GithubFilterOptions::all<St>())
                for (Rev review : GithubFilterOptions::all<Rev>())
                    for (Chk checks : GithubFilterOptions::all<Chk>())
                        for (Dr draft : GithubFilterOptions::all<Dr>()) {
                            const F filter(repositories, involvement, state, review, checks, draft);
                            QStringList expected;
                            for (const Stored& row : rows)
                                if (selected(row, filter, username))
                                    expected << row.payload.url;
                            expected.sort();
                            const FetchDescriptor descriptor = filter.pullsPredicate(firstID, username);
                            // Stops at the first mismatch, and the caption printed with it tells
                            // which combination failed.
                            ASSERT_EQ(urls(context->fetch<GithubPullRequest>(descriptor)), expected)
                                << filter.summary().toStdString();
                            // Counting uses the same descriptor as fetching, so both paths have to
                            // agree on the number of rows.
                            ASSERT_EQ(context->count<GithubPullRequest>(descriptor), expected.size());
                            nonEmpty += !expected.isEmpty();
                        }
    // The rows are varied enough that many combinations select something.
    EXPECT_GT(nonEmpty, 200);

    // The cases the rules single out.
    F failing;
    failing.checks = Chk::failing;
    failing.state = St::closed;
    EXPECT_TRUE(urls(context->fetch<GithubPullRequest>(failing.pullsPredicate(firstID, username)))
                    .contains(QStringLiteral("https://github.com/pr/3"))); // check state ERROR
    F notReviewed;
    notReviewed.review = Rev::notReviewed;
    for (GithubPullRequest* pull :
         context->fetch<GithubPullRequest>(notReviewed.pullsPredicate(firstID, username)))
        EXPECT_EQ(pull->reviewDecisionRaw(), std::nullopt);
    EXPECT_FALSE(context->fetch<GithubPullRequest>(notReviewed.pullsPredicate(firstID, username)).empty());

    // An identifier of something other than an account matches nothing.
    PersistentIdentifier project{QStringLiteral("Project"), firstID.id};
    EXPECT_EQ(context->count<GithubPullRequest>(F().pullsPredicate(project, username)), 0);
}

TEST_F(FilterStore, StalePredicateIsStrictlyEarlierWithinTheScope) {
    auto context = persistence->makeContext();
    for (const QSet<QString>& repositories : {QSet<QString>{}, QSet<QString>{QStringLiteral("b/x")}}) {
        // The values besides the repositories are deliberately narrow, yet the expected rows below
        // ignore them. What is stale depends on account, scope and sync time only; otherwise rows
        // hidden by the current filter would be missed.
        F filter(repositories, Inv::authored, St::merged, Rev::approved, Chk::failing, Dr::draftsOnly);
        QStringList expected;
        for (const Stored& row : rows)
            if (row.ofFirst && row.syncedAt < at(9) &&
                (repositories.isEmpty() ? row.involvesMe : repositories.contains(row.payload.repositoryName)))
                expected << row.payload.url;
        // The expected list is left in row order and not sorted, so the comparison below checks
        // the order of the fetch too.
        const FetchDescriptor descriptor = filter.stalePullsPredicate(firstID, at(9));
        QStringList got;
        // Starts out invalid, which lets the first pull request pass the order check with nothing
        // before it.
        QDateTime previous;
        for (GithubPullRequest* pull : context->fetch<GithubPullRequest>(descriptor)) {
            EXPECT_TRUE(!previous.isValid() || previous <= pull->syncedAt()); // oldest first
            previous = pull->syncedAt();
            got << pull->url();
        }
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(got.isEmpty());
    }
}
