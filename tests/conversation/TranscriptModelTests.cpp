/*
 * Exercises a live list model over one conversation's transcript, and the text functions that make
 * titles, summaries and symbols. The model cases write failures or tool calls through a second
 * context, save, and turn the event loop so that the main context takes the change in; then they
 * read rows or signal spies. What they hold fixed is a window of the newest fifty rows, oldest
 * first, that changes by small signals and not by resets. The text cases need no store and run
 * tables of inputs.
 */
#include "../model/StoreFixture.h"

#include "conversation/TranscriptModel.h"
#include "conversation/TranscriptText.h"

#include <QCoreApplication>
#include <QSignalSpy>

namespace {

class TranscriptModelTest : public StoreTest {
protected:
    ModelContext& main() { return persistence->mainContext(); }
    Conversation* conversation = nullptr;
    void SetUp() override {
        StoreTest::SetUp();
        conversation = makeConversation(main());
    }
    // Items written by another context, as a runner writes them.
    void addFailures(Conversation* into, int count, int firstSecond, int sameSecond = -1) {
        // The writer has a context of its own, so the conversation is looked up there by
        // identifier; the object passed in belongs to another context.
        auto writer = persistence->makeContext();
        auto* target = writer->object<Conversation>(into->id());
        // Texts count up from firstSecond, and so do the dates unless sameSecond is zero or more:
        // (3, 10, 5) writes f10, f11 and f12, all at second 5.
        for (int i = 0; i < count; ++i)
            writer->insert(std::make_unique<FailureEvent>(
                target, QByteArray(), QStringLiteral("f%1").arg(firstSecond + i),
                at(sameSecond >= 0 ? sameSecond : firstSecond + i)));
        writer->save();
        settle();
    }
    // The main context hears of another context's save on the next turn.
    static void settle() {
        // Several turns, so that work queued while the save is being handled gets its chance to
        // run too.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QStringList texts(const TranscriptModel& model) {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row)
            result << model.data(model.index(row), Qt::DisplayRole).toString();
        return result;
    }
};

TEST_F(TranscriptModelTest, NewestFiftyOldestFirstAndOtherConversationsApart) {
    TranscriptModel empty(main(), conversation->id());
    EXPECT_EQ(empty.rowCount(), 0);

    auto* other = main().insert(
        std::make_unique<Conversation>(conversation->project(), conversation->agent(), at(0), at(0)));
    // The other conversation must be in the store before addFailures looks it up from its own
    // context.
    main().save();
    addFailures(conversation, 51, 100);
    // These share texts and dates with the oldest three above. Were they let in, the newest fifty
    // of 54 would begin at f102, not f101.
    addFailures(other, 3, 100);
    TranscriptModel model(main(), conversation->id());
    ASSERT_EQ(model.rowCount(), 50);
    EXPECT_EQ(texts(model).first(), QStringLiteral("f101")); // the oldest of 51 is out
    EXPECT_EQ(texts(model).last(), QStringLiteral("f150"));
}

TEST_F(TranscriptModelTest, EqualDatesKeepIdentifierOrder) {
    // All three fall on second 5, so the date cannot order them and the identifier has to.
    addFailures(conversation, 3, 10, 5);
    TranscriptModel model(main(), conversation->id());
    EXPECT_EQ(texts(model), (QStringList{"f10", "f11", "f12"}));
}

TEST_F(TranscriptModelTest, AppendsAreInsertsAndSlideTheWindow) {
    addFailures(conversation, 50, 100);
    TranscriptModel model(main(), conversation->id());
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The window is already full, so two appended rows must push the two oldest out.
    addFailures(conversation, 2, 200);
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // Argument 1 is the first new row. It is 48 because the old rows go first: 50 - 2 leaves 48,
    // and the new ones take 48 and 49. Inserting before removing would give 50.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 48);
    ASSERT_EQ(removed.count(), 1);
    // Argument 2 is the last row removed: rows 0 and 1 go in one signal.
    EXPECT_EQ(removed.at(0).at(2).toInt(), 1);
    EXPECT_EQ(model.rowCount(), 50);
    EXPECT_EQ(texts(model).last(), QStringLiteral("f201"));
}

TEST_F(TranscriptModelTest, ToolCallChangesChangeTheirGroupRowOnly) {
    ToolInvocation* call = addToolCall(main(), conversation);
    addReply(main(), conversation, QStringLiteral("hello"));
    main().save();
    TranscriptModel model(main(), conversation->id());
    ASSERT_EQ(model.rowCount(), 2);
    const int groupRow = model.rowOf(call->parentGroup()->id());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // One save finishes the first call and adds a second to the same group; the model has to fold
    // both into a single dataChanged.
    auto writer = persistence->makeContext();
    auto* group = writer->object<ToolInvocationGroup>(call->parentGroup()->id());
    writer->object<ToolInvocation>(call->id())->complete(QStringLiteral("out"), at(3));
    auto* second = writer->insert(std::make_unique<ToolInvocation>(
        "{}", QString(), QStringLiteral("cat"), QStringLiteral("2"), std::nullopt, std::nullopt,
        ToolInvocationStatus::running, at(3), std::nullopt));
    second->setParentGroup(group);
    writer->save();
    settle();

    EXPECT_EQ(inserted.count(), 0); // a call joins its group's row, not the list
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), groupRow);
}

TEST(TranscriptText, TitleLine) {
    // A line break goes without leaving a space, and a longer run of spaces shrinks to two. The
    // cut comes after 50 characters as a reader counts them: in the last case the accent stays
    // with its e, giving 51 code units, and only the z is dropped.
    const struct {
        QString in, out;
    } cases[] = {
        {"a\nb", "ab"},
        {"a   b", "a  b"},
        {"a    b", "a  b"},
        {QString(60, 'x'), QString(50, 'x')},
        {QString(49, 'x') + QString::fromUtf8("e\u0301z"), QString(49, 'x') + QString::fromUtf8("e\u0301")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptText::titleLine(c.in), c.out) << c.in.toStdString();
}

TEST(TranscriptText, GroupSummaryAndSymbols) {
    using C = TranscriptText::ToolGroupCounts;
    // The counts are all calls, failed ones and running ones, in that order. A failure outranks a
    // running call, so {4, 1, 1} names only the failed one. With neither, the bare count stands
    // with a checkmark, even for zero calls.
    const struct {
        C counts;
        const char* summary;
        const char* symbol;
    } cases[] = {
        {{1, 0, 1}, "1 tool call — 1 running", "chevron.right.dotted.chevron.right"},
        {{1, 0, 0}, "1 tool call", "checkmark"},
        {{4, 1, 1}, "4 tool calls — 1 failed", "exclamationmark.triangle"},
        {{0, 0, 0}, "0 tool calls", "checkmark"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptText::toolGroupSummary(c.counts), QString::fromUtf8(c.summary));
        EXPECT_EQ(TranscriptText::toolGroupSymbol(c.counts), QString::fromUtf8(c.symbol));
    }
    // A status the function does not know gets the symbol of a running call, not that of a
    // failure.
    EXPECT_EQ(TranscriptText::toolCallSymbol("weird"), "chevron.right.dotted.chevron.right");
    EXPECT_EQ(TranscriptText::toolCallSymbol("failed"), "exclamationmark.triangle");
    EXPECT_EQ(TranscriptText::toolCallSymbol("completed"), "checkmark");
}

} // namespace
