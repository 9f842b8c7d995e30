/*
 * Drives the dialog that adds a custom model to an agent, by filling its fields through their
 * object names and then saving. A sheet gets the agent's id and the persistence; the verdict on
 * the input comes back when the save finishes, as an error caption on a sheet that stays open or
 * as an accepted, hidden sheet. Results are read back through fresh() instead of the fixture's
 * context, so the checks see what was stored.
 */
#include "SettingsViewFixture.h"

#include "settings/views/AddCustomModelSheet.h"
#include "shell/views/ErrorCaption.h"

#include <QLineEdit>
#include <QPushButton>

using AddCustomModelSheetTest = SettingsViewFixture;

TEST_F(AddCustomModelSheetTest, TheStoreJudgesTheSlugAndTheSheetShowsWhy) {
    // The two stored fields stay null for refused input and are read just where error is empty, so
    // an accepted case must fill in both.
    struct Case {
        const char* slug;
        const char* displayName;
        std::optional<QString> error; // none: added and closed
        const char* storedSlug = nullptr;
        const char* storedName = nullptr;
    };
    // The agent already holds "mine", so that slug is refused while "MINE" passes: the comparison
    // minds case. An empty display name falls back to the slug, and outer spaces are trimmed from
    // both fields, so "  My model " is stored as "My model".
    const Case cases[] = {
        {"a b", "", QStringLiteral("Use only letters, numbers, and the characters . _ / -")},
        {"-x", "", QStringLiteral("Use only letters, numbers, and the characters . _ / -")},
        {"mine", "", QStringLiteral("\u201cmine\u201d is already in the list.")},
        {"MINE", "", std::nullopt, "MINE", "MINE"},
        {"  org/m-1.2_x  ", "", std::nullopt, "org/m-1.2_x", "org/m-1.2_x"},
        {"vendor/model", "  My model ", std::nullopt, "vendor/model", "My model"},
    };
    Agent* codex = addAgent(AgentType::codex, QStringLiteral("/opt/codex"));
    addModel(codex, QStringLiteral("mine"));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.slug);
        // Accepted rows stay in the store for the rest of the loop, so a new case needs a slug
        // that no earlier one has added.
        AddCustomModelSheet sheet(codex->id(), persistence);
        find<QLineEdit>(sheet, "addCustomModel.slug")->setText(QString::fromUtf8(test.slug));
        find<QLineEdit>(sheet, "addCustomModel.displayName")->setText(QString::fromUtf8(test.displayName));
        EXPECT_TRUE(find<QPushButton>(sheet, "addCustomModel.add")->isEnabled());
        sheet.show();
        // Measured after show(), when the layout has sized the fields, and before the save can add
        // an error line.
        const int fieldHeight = find<QLineEdit>(sheet, "addCustomModel.slug")->height();
        TestSupport::await(sheet.save());
        EXPECT_EQ(find<ErrorCaption>(sheet, "addCustomModel.error")->error(), test.error);
        // The sheet grows for the error line; its fields keep their height.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        for (const char* field : {"addCustomModel.slug", "addCustomModel.displayName"})
            EXPECT_EQ(find<QLineEdit>(sheet, field)->height(), fieldHeight) << field;
        EXPECT_EQ(sheet.isVisible(), test.error.has_value());
        if (!test.error) {
            EXPECT_EQ(sheet.result(), QDialog::Accepted);
            auto reader = fresh();
            auto stored =
                reader->fetch<AgentModel>({QStringLiteral("slug = ?"), {QString::fromUtf8(test.storedSlug)}});
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0]->displayName(), QString::fromUtf8(test.storedName));
            EXPECT_TRUE(stored[0]->isCustom());
        } else {
            // Refused input stays as typed, ready for the user to correct.
            EXPECT_EQ(find<QLineEdit>(sheet, "addCustomModel.slug")->text(), QString::fromUtf8(test.slug));
        }
    }
}

TEST_F(AddCustomModelSheetTest, BlankSlugsEscapeAndAGoneAgent) {
    Agent* codex = addAgent(AgentType::codex, QStringLiteral("/opt/codex"));
    {
        AddCustomModelSheet sheet(codex->id(), persistence);
        sheet.show();
        auto* slug = find<QLineEdit>(sheet, "addCustomModel.slug");
        QTest::keyClicks(slug, QStringLiteral("   "));
        // Three spaces count as empty here, although the same sheet accepts spaces around a real
        // slug.
        EXPECT_FALSE(find<QPushButton>(sheet, "addCustomModel.add")->isEnabled());
        // Return still saves, so the store's message shows.
        QTest::keyClick(slug, Qt::Key_Return);
        // A key press hands back no save to await, so the test polls for the caption.
        ASSERT_TRUE(
            waitFor([&] { return find<ErrorCaption>(sheet, "addCustomModel.error")->error().has_value(); }));
        EXPECT_EQ(find<ErrorCaption>(sheet, "addCustomModel.error")->error(),
                  QStringLiteral("Enter a model name."));

        // This text would pass as a slug, so the count of zero below shows that Escape discarded
        // it and was not merely stopped by bad input.
        slug->setText(QStringLiteral("typed"));
        QTest::keyClick(&sheet, Qt::Key_Escape);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
        EXPECT_EQ(fresh()->count<AgentModel>(), 0);
    }
    AddCustomModelSheet sheet(codex->id(), persistence);
    find<QLineEdit>(sheet, "addCustomModel.slug")->setText(QStringLiteral("late"));
    // The agent goes after the sheet was built with its id, so the save itself has to notice. The
    // codex pointer must not be used from here on.
    context().remove(codex);
    context().save();
    TestSupport::await(sheet.save());
    EXPECT_EQ(find<ErrorCaption>(sheet, "addCustomModel.error")->error(),
              QStringLiteral("This agent is no longer available."));
}
