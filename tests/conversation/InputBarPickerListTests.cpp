/*
 * Checks the rows behind a picker: search, digit shortcuts, height, header title and keyboard
 * motion, on lists built in place, with no store or event loop. The rows helper counts from one,
 * so "id3" is the third row, and ids reduces a result to its identifiers, which makes a comparison
 * cover order as well as content.
 */
#include "conversation/InputBarPickerList.h"

#include <gtest/gtest.h>

namespace {

std::vector<InputBarPickerRow> rows(int count) {
    std::vector<InputBarPickerRow> result;
    for (int i = 1; i <= count; ++i)
        result.push_back({QStringLiteral("id%1").arg(i), QStringLiteral("Row %1").arg(i), std::nullopt,
                          InputBarPickerIcon::symbol(QStringLiteral("cpu"))});
    return result;
}

QStringList ids(const std::vector<InputBarPickerRow>& rows) {
    QStringList result;
    for (const auto& row : rows)
        result << row.id;
    return result;
}

} // namespace

TEST(InputBarPickerList, SearchMatchesTitleOrSubtitleCaseInsensitively) {
    InputBarPickerList list({{"opus", "Opus", "claude-opus", {}},
                             {"sonnet", "Sonnet", std::nullopt, {}},
                             {"gpt", "GPT Five", "gpt-5", {}}},
                            std::nullopt);
    EXPECT_EQ(ids(list.filteredRows({})), (QStringList{"opus", "sonnet", "gpt"}));
    EXPECT_EQ(ids(list.filteredRows("CLAUDE")), QStringList{"opus"}); // subtitle only
    // Sonnet has no subtitle, so a row without one must still match by its title.
    EXPECT_EQ(ids(list.filteredRows("son")), QStringList{"sonnet"});
    EXPECT_EQ(ids(list.filteredRows(" ")), QStringList{"gpt"}); // a lone space filters
    EXPECT_TRUE(list.filteredRows("sonn").size() == 1);
    EXPECT_TRUE(list.filteredRows("gpt-6").empty());
    EXPECT_TRUE(list.filteredRows("id").empty()); // identifiers are not searched
}

// A label belongs to the row's place in the full list. The tenth row and an unknown identifier
// both give nullopt, as does a digit past the last row.
TEST(InputBarPickerList, ShortcutsFollowTheFullListAndStopAtNine) {
    InputBarPickerList list(rows(10), std::nullopt);
    EXPECT_EQ(list.shortcutLabel("id1"), QStringLiteral("\u23181"));
    EXPECT_EQ(list.shortcutLabel("id9"), QStringLiteral("\u23189"));
    EXPECT_EQ(list.shortcutLabel("id10"), std::nullopt);
    EXPECT_EQ(list.shortcutLabel("gone"), std::nullopt);
    EXPECT_EQ(list.rowForDigit(5), QStringLiteral("id5"));
    EXPECT_EQ(InputBarPickerList(rows(3), std::nullopt).rowForDigit(4), std::nullopt);
}

// The expected heights fit 28 plus 32 for each row, held between 200 and 520: 6 rows give 220 and
// 15 give 508, while 16 would give 540 and stop at 520, and none would give 28 and rise to 200.
TEST(InputBarPickerList, HeightCountsAllRowsWithinBounds) {
    for (const auto& [count, height] :
         std::vector<std::pair<int, int>>{{0, 200}, {6, 220}, {15, 508}, {16, 520}, {40, 520}})
        EXPECT_EQ(InputBarPickerList(rows(count), std::nullopt).idealHeight(), height) << count;
}

TEST(InputBarPickerList, HeaderNamesTheValueTheSheetOpenedWith) {
    InputBarPickerList list(rows(3), QStringLiteral("id2"));
    // Moving the selection must leave the header on the title of id2, the value given at
    // construction.
    list.setSelection(QStringLiteral("id3"));
    EXPECT_EQ(list.selectedTitle(), QStringLiteral("Row 2"));
    EXPECT_EQ(InputBarPickerList(rows(3), std::nullopt).selectedTitle(), QStringLiteral("Not selected"));
    EXPECT_EQ(InputBarPickerList(rows(3), QStringLiteral("gone")).selectedTitle(),
              QStringLiteral("Not selected"));
}

TEST(InputBarPickerList, MotionClampsAndRestartsFromTheVisibleRows) {
    struct Case {
        std::optional<QString> from;
        int delta;
        QString search;
        std::optional<QString> to;
    };
    // With no selection, a step down takes the first row and a step up the last. At either end the
    // selection stays put instead of wrapping. When the search hides the selected row, a step in
    // either direction lands on a visible one, here id3, and a search that matches nothing leaves
    // the selection alone.
    const std::vector<Case> cases = {
        {std::nullopt, 1, {}, "id1"}, {std::nullopt, -1, {}, "id4"}, {"id4", 1, {}, "id4"},
        {"id1", -1, {}, "id1"},       {"id2", 1, {}, "id3"},         {"id1", 1, "Row 3", "id3"},
        {"id1", -1, "Row 3", "id3"},  {"id2", 1, "nothing", "id2"},
    };
    for (const Case& c : cases) {
        InputBarPickerList list(rows(4), c.from);
        list.move(c.delta, c.search);
        EXPECT_EQ(list.selection(), c.to) << c.from.value_or("none").toStdString() << " " << c.delta;
    }
}
