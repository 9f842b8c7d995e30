/*
 * Checks which text an exception turns into, and that trimming takes blanks off both ends of a
 * string but leaves line breaks.
 */
#include "support/ErrorText.h"
#include "support/TextTrim.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ErrorText, DescribesStandardForeignAndMissingErrors) {
    EXPECT_EQ(ErrorText::describe(std::make_exception_ptr(std::runtime_error("disk full \xc3\xa9"))),
              QStringLiteral("disk full é"));
    // An int has no what() to read, so a fixed text takes its place; a null exception pointer
    // gives an empty text.
    EXPECT_EQ(ErrorText::describe(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
    EXPECT_EQ(ErrorText::describe(std::exception_ptr()), QString());
    EXPECT_EQ(ErrorText::describe(std::logic_error("bad")), QStringLiteral("bad"));
}

TEST(TextTrim, BlanksGoLineBreaksStay) {
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {QStringLiteral(" \t name \t"), QStringLiteral("name")},
        {QStringLiteral("\u00a0\u2003wide\u3000"), QStringLiteral("wide")},
        {QStringLiteral("\nline\n "), QStringLiteral("\nline\n")},
        {QStringLiteral(" a b "), QStringLiteral("a b")},
        {QStringLiteral(" \t "), QString()},
        {QString(), QString()},
    };
    // The no-break, em and ideographic spaces count as blanks too, and both a QString and a view
    // are tried.
    for (const auto& c : cases) {
        EXPECT_EQ(TextTrim::keepingLineBreaks(c.text), c.expected) << c.text.toStdString();
        EXPECT_EQ(TextTrim::keepingLineBreaks(QStringView(c.text)), c.expected) << c.text.toStdString();
    }
}
