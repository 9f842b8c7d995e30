#include "../../model/StoreFixture.h"
#include "../../support/ScriptSamples.h"

#include "LocalHttpServer.h"
#include "ProsePaint.h"
#include "TestSupport.h"
#include "UrlRecorder.h"
#include "builtin_agent/ChatCompletionsClient.h"
#include "conversation/MessageRenderCache.h"
#include "conversation/TranscriptModel.h"
#include "conversation/TranscriptText.h"
#include "conversation/views/AgentMessageRow.h"
#include "conversation/views/CodeBlockView.h"
#include "conversation/views/CompactionRow.h"
#include "conversation/views/ContextWindowMeterToolbarItem.h"
#include "conversation/views/ConversationNewView.h"
#include "conversation/views/ConversationView.h"
#include "conversation/views/FailureRow.h"
#include "conversation/views/PromptEditor.h"
#include "conversation/views/ProseView.h"
#include "conversation/views/RichText.h"
#include "conversation/views/SymbolLabel.h"
#include "conversation/views/ToolCallRow.h"
#include "conversation/views/ToolGroupRow.h"
#include "conversation/views/TranscriptRow.h"
#include "conversation/views/TranscriptView.h"
#include "conversation/views/UserMessageRow.h"
#include "model/ConversationItemModelActor.h"
#include "model/MessageBlock.h"
#include "shell/StoreGuard.h"
#include "shell/WindowState.h"
#include "shell/views/ElidedLabel.h"
#include "shell/views/Pages.h"
#include "shell/views/Typography.h"
#include "store/StoreError.h"
#include "support/AppSettings.h"
#include "support/DisplayBudget.h"
#include "support/Endpoints.h"
#include "support/FontCoverage.h"
#include "support/NotificationHub.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <string_view>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

namespace {

template <typename T> T* child(QWidget* widget, const char* name) {
    return widget->findChild<T*>(QString::fromLatin1(name));
}

class TranscriptViewTest : public StoreTest {
protected:
    ModelContext& main() { return persistence->mainContext(); }
    Conversation* conversation = nullptr;
    void SetUp() override {
        StoreTest::SetUp();
        MessageRenderCache::shared().clearForTesting();
        conversation = makeConversation(main());
    }
    template <typename Row> Row* rowFor(ConversationItem* item) {
        rows.emplace_back(TranscriptRow::make(main(), *item));
        rows.back()->resize(600, 400);
        return dynamic_cast<Row*>(rows.back().get());
    }
    std::vector<std::unique_ptr<TranscriptRow>> rows;
    // The row of `call`, its group and itself expanded.
    ToolCallRow* expandedCall(ToolInvocation* call) {
        auto* group = rowFor<ToolGroupRow>(call->parentGroup());
        group->show();
        child<QAbstractButton>(group, "toolGroup.header")->click();
        auto* callRow = child<ToolCallRow>(group, "transcript.toolCall");
        child<QAbstractButton>(callRow, "toolCall.header")->click();
        return callRow;
    }
    // The output view of a call that printed `output`, laid out at `width`.
    ProseView* shownToolOutput(const QString& output, int width) {
        ToolInvocation* call = addToolCall(main(), conversation);
        call->complete(output, at(5));
        main().save();
        auto* view = child<ProseView>(expandedCall(call), "toolCall.output");
        view->resize(width, view->heightForWidth(width));
        view->document()->documentLayout()->documentSize(); // laid out
        return view;
    }
    // The conversation's page, once it shows its first row and a timer
    // queued as it opened has fired.
    std::unique_ptr<ConversationView> openedPage() {
        auto page = std::make_unique<ConversationView>(main(), conversation->id(), nullptr);
        page->resize(900, 600);
        page->show();
        bool answered = false;
        QTimer::singleShot(0, page.get(), [&answered] { answered = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->transcript() != nullptr; }, 20000));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return page->transcript() && page->transcript()->rowWidget(0); }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
        return page;
    }
};

TEST_F(TranscriptViewTest, FailureAndCompactionRows) {
    auto* failure =
        main().insert(std::make_unique<FailureEvent>(conversation, "", QStringLiteral("<b>boom</b>"), at(1)));
    auto* compaction = main().insert(
        std::make_unique<CompactionEvent>(conversation, "", QStringLiteral("Compacted"), at(2)));
    main().save();
    auto* failureRow = rowFor<FailureRow>(failure);
    ASSERT_NE(failureRow, nullptr);
    auto* text = child<ProseView>(failureRow, "failure.text");
    EXPECT_EQ(text->toPlainText(), QStringLiteral("<b>boom</b>")); // plain text, as written
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    auto* compactionRow = rowFor<CompactionRow>(compaction);
    ASSERT_NE(compactionRow, nullptr);
    EXPECT_EQ(child<QLabel>(compactionRow, "compaction.text")->text(), QStringLiteral("Compacted"));
    EXPECT_EQ(compactionRow->findChildren<QFrame*>(QStringLiteral("compaction.rule")).size(), 2);
}

TEST_F(TranscriptViewTest, AgentMessageBlocksInOrder) {
    QStringList code;
    for (int i = 0; i < 45; ++i)
        code << QStringLiteral("x%1").arg(i);
    auto* reply = addReply(main(), conversation,
                           QStringLiteral("Before **bold**\n```cpp\n%1\n```\nAfter").arg(code.join('\n')));
    auto* empty = addReply(main(), conversation, QString());
    main().save();
    auto* row = rowFor<AgentMessageRow>(reply);
    ASSERT_NE(row, nullptr);
    // The line of what is not shown stays hidden: nothing is cut.
    const auto shownChildren = [](QWidget* widget) {
        QList<QWidget*> shown;
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isHidden())
                shown << child;
        return shown;
    };
    const auto children = shownChildren(row);
    ASSERT_EQ(children.size(), 3);
    EXPECT_EQ(children[0]->objectName(), QStringLiteral("agentMessage.prose"));
    EXPECT_EQ(static_cast<ProseView*>(children[0])->toPlainText(), QStringLiteral("Before bold"));
    auto* block = qobject_cast<CodeBlockView*>(children[1]);
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(block->isExpanded()); // over 40 lines starts collapsed
    EXPECT_TRUE(static_cast<ProseView*>(children[2])->toPlainText().contains(QStringLiteral("After")));
    auto* emptyRow = rowFor<AgentMessageRow>(empty);
    EXPECT_TRUE(shownChildren(emptyRow).isEmpty());
    EXPECT_EQ(emptyRow->heightForWidth(600), 8);
    // A row built again takes its blocks from the render cache.
    const int renders = MessageRenderCache::shared().renderCountForTesting();
    rowFor<AgentMessageRow>(reply);
    EXPECT_EQ(MessageRenderCache::shared().renderCountForTesting(), renders);
}

TEST(ProseView, LinksAreReportedAsWritten) {
    ProseView prose;
    prose.showRich(MarkdownRenderer::attributedString(QStringLiteral("see [guide](Guide.md:42)")));
    prose.resize(400, 100);
    prose.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prose));
    QSignalSpy links(&prose, &ProseView::linkActivated);
    QTextCursor cursor(prose.document());
    cursor.setPosition(6); // inside "guide"
    QTest::mouseClick(prose.viewport(), Qt::LeftButton, {}, prose.cursorRect(cursor).center());
    ASSERT_EQ(links.count(), 1);
    EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("Guide.md:42"));
}

TEST_F(TranscriptViewTest, ToolGroupFollowsItsCalls) {
    ToolInvocation* call = addToolCall(main(), conversation);
    main().save();
    auto* row = rowFor<ToolGroupRow>(call->parentGroup());
    ASSERT_NE(row, nullptr);
    auto* summary = child<QLabel>(row, "toolGroup.summary");
    auto* symbol = child<SymbolLabel>(row, "toolGroup.symbol");
    EXPECT_EQ(summary->text(), QString::fromUtf8("1 tool call — 1 running"));
    EXPECT_EQ(symbol->symbol(), QStringLiteral("chevron.right.dotted.chevron.right"));

    child<QAbstractButton>(row, "toolGroup.header")->click();
    EXPECT_TRUE(row->isExpanded());
    EXPECT_EQ(child<SymbolLabel>(row, "toolGroup.chevron")->symbol(), QStringLiteral("chevron.up"));
    auto* callRow = child<ToolCallRow>(row, "transcript.toolCall");
    ASSERT_NE(callRow, nullptr);
    child<QAbstractButton>(callRow, "toolCall.header")->click();
    EXPECT_EQ(child<ProseView>(callRow, "toolCall.output")->toPlainText(), QStringLiteral("No output"));

    call->complete(QStringLiteral("done"), at(5));
    auto* later = main().insert(std::make_unique<ToolInvocation>(
        "{}", QString(), QStringLiteral("cat"), QStringLiteral("2"), std::nullopt, QString(),
        ToolInvocationStatus::failed, at(6), std::nullopt));
    later->setParentGroup(call->parentGroup());
    main().save();
    row->refresh();
    EXPECT_EQ(summary->text(), QString::fromUtf8("2 tool calls — 1 failed"));
    EXPECT_EQ(symbol->symbol(), QStringLiteral("exclamationmark.triangle"));
    const auto calls = row->findChildren<ToolCallRow*>();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0]->isExpanded()); // the call's row was kept
    EXPECT_EQ(child<ProseView>(calls[0], "toolCall.output")->toPlainText(), QStringLiteral("done"));
    child<QAbstractButton>(calls[1], "toolCall.header")->click();
    EXPECT_EQ(child<ProseView>(calls[1], "toolCall.output")->toPlainText(),
              QString()); // empty output, empty panel
    child<QAbstractButton>(row, "toolGroup.header")->click();
    EXPECT_TRUE(child<QWidget>(row, "toolGroup.calls")->isHidden());
}

const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                         "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");

// What a row shows of a long text: a start of it within the display
// budget, never ending inside a pair, and a note that counts the characters
// left out (a pair is one).
void expectShownBounded(const QString& whole, const QString& shown, const QLabel* note) {
    EXPECT_TRUE(whole.startsWith(shown));
    EXPECT_GT(shown.size(), 0);
    EXPECT_LE(DisplayBudget::displayWeight(shown), DisplayBudget::limit);
    EXPECT_FALSE(shown.back().isHighSurrogate());
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), DisplayBudget::notShownLine(whole.mid(shown.size()).toUcs4().size()));
}

// What a row shows of a text past the budget: its start and its end, within
// the budget together and never splitting a user-perceived character,
// between them a note that counts what is left out, and a Copy that gives
// every byte.
void expectHeadAndTail(const QString& whole, QWidget* row, const QString& prefix, const char* headName,
                       const char* endName) {
    // Shown as written but for the break opportunities in long words.
    const QString head = row->findChild<ProseView*>(prefix + QLatin1String(headName))
                             ->toPlainText()
                             .remove(RichText::zeroWidthSpace);
    auto* endView = row->findChild<ProseView*>(prefix + QLatin1String(endName));
    auto* note = row->findChild<QLabel*>(prefix + QStringLiteral("notShown"));
    auto* copy = row->findChild<QPushButton*>(prefix + QStringLiteral("copy"));
    ASSERT_TRUE(endView && note && copy);
    const QString end = endView->toPlainText().remove(RichText::zeroWidthSpace);
    EXPECT_TRUE(whole.startsWith(head));
    EXPECT_TRUE(whole.endsWith(end));
    EXPECT_FALSE(head.isEmpty());
    EXPECT_FALSE(end.isEmpty());
    EXPECT_LE(DisplayBudget::displayWeight(head) + DisplayBudget::displayWeight(end), DisplayBudget::limit);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
    for (const qsizetype at : {head.size(), whole.size() - end.size()}) {
        characters.setPosition(at);
        EXPECT_TRUE(characters.isAtBoundary()) << at;
    }
    EXPECT_TRUE(endView->isVisibleTo(row));
    EXPECT_TRUE(note->isVisibleTo(row));
    // It claims no more than Copy gives: such a text may be what was kept of more.
    EXPECT_EQ(note->text(), DisplayBudget::notShownLine(whole, {head.size(), whole.size() - end.size()}));
    EXPECT_TRUE(note->text().endsWith(QStringLiteral(" not shown (Copy takes all of it).")));
    ASSERT_TRUE(copy->isVisibleTo(row));
    QApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), whole);
}

// Hostile texts on an opened page, from whichever runner: a provider's error
// of a megabyte, one of a megabyte of emoji sequences, and a build log of
// 19 KB read by a tool whose verdict is at its end. Each shows its start
// and its end with a note between them, and copies whole; the store keeps
// each whole.
TEST_F(TranscriptViewTest, CutTextsShowTheirStartAndEndAndCopyWhole) {
    const QString error = QStringLiteral("Mistral API error (400): ") +
                          QStringLiteral("the request was too large; ").repeated(40000) +
                          QStringLiteral("the end of the error.");
    const QString emojiError = family.repeated(1024 * 1024 / family.size()) + QStringLiteral(" the end");
    QString log;
    for (int i = 0; log.size() < 19 * 1024; ++i)
        log += QStringLiteral("[%1/400] Building CXX object src/part%1.cpp.o\n").arg(i);
    log += QStringLiteral("FAILED: src/parser.cpp.o\nsrc/parser.cpp:12:5: error: expected ';'\n"
                          "ninja: build stopped: subcommand failed.\n");
    main().insert(std::make_unique<FailureEvent>(conversation, "", error, at(1)));
    auto* second = main().insert(std::make_unique<FailureEvent>(conversation, "", emojiError, at(2)));
    ToolInvocation* call = addToolCall(main(), conversation);
    call->complete(log, at(5));
    main().save();
    const PersistentIdentifier secondId = second->id();

    auto page = openedPage();
    TranscriptView* list = page->transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->rowWidget(2) != nullptr; }, 20000));
    // The rows in the order of their items.
    const std::pair<int, QString> failures[] = {{0, error}, {1, emojiError}};
    for (const auto& [row, whole] : failures) {
        auto* failure = qobject_cast<FailureRow*>(list->rowWidget(row));
        ASSERT_NE(failure, nullptr) << row;
        expectHeadAndTail(whole, failure, QStringLiteral("failure."), "text", "textEnd");
    }
    EXPECT_EQ(main().object<ConversationItem>(secondId)->text(), emojiError);

    auto* group = qobject_cast<ToolGroupRow*>(list->rowWidget(2));
    ASSERT_NE(group, nullptr);
    child<QAbstractButton>(group, "toolGroup.header")->click();
    auto* callRow = child<ToolCallRow>(group, "transcript.toolCall");
    ASSERT_NE(callRow, nullptr);
    child<QAbstractButton>(callRow, "toolCall.header")->click();
    expectHeadAndTail(log, callRow, QStringLiteral("toolCall."), "output", "outputEnd");
    EXPECT_TRUE(child<ProseView>(callRow, "toolCall.outputEnd")
                    ->toPlainText()
                    .endsWith(QStringLiteral("ninja: build stopped: subcommand failed.\n")));
    EXPECT_EQ(main().object<ToolInvocation>(call->id())->output(), log);
}

// A short output and a short failure show whole, without a note; a failure
// has its Copy all the same, as every failure view does.
TEST_F(TranscriptViewTest, ShortTextsShowWholeWithoutNoteOrCopy) {
    ToolInvocation* call = addToolCall(main(), conversation);
    call->complete(QStringLiteral("done\n"), at(5));
    auto* failure =
        main().insert(std::make_unique<FailureEvent>(conversation, "", QStringLiteral("boom"), at(6)));
    main().save();
    auto* callRow = expandedCall(call);
    EXPECT_EQ(child<ProseView>(callRow, "toolCall.output")->toPlainText(), QStringLiteral("done\n"));
    for (const char* hidden : {"toolCall.notShown", "toolCall.outputEnd", "toolCall.copy"})
        EXPECT_TRUE(child<QWidget>(callRow, hidden)->isHidden()) << hidden;
    auto* failureRow = rowFor<FailureRow>(failure);
    for (const char* hidden : {"failure.notShown", "failure.textEnd"})
        EXPECT_TRUE(child<QWidget>(failureRow, hidden)->isHidden()) << hidden;
    EXPECT_FALSE(child<QWidget>(failureRow, "failure.copy")->isHidden());
}

// A provider's error of 3 KB reads to its last word in the row, and its
// Copy takes it whole.
TEST_F(TranscriptViewTest, AProvidersLongErrorReadsToItsEndAndCopiesWhole) {
    const QString error = QStringLiteral("Mistral API error (400): ") +
                          QStringLiteral("Invalid request: the tool schema has no type. ").repeated(66) +
                          QStringLiteral("See the request log.");
    ASSERT_GT(error.size(), 3000);
    auto* failure = main().insert(std::make_unique<FailureEvent>(conversation, "", error, at(1)));
    main().save();
    auto* row = rowFor<FailureRow>(failure);
    row->resize(600, row->heightForWidth(600));
    row->show();
    auto* text = child<ProseView>(row, "failure.text");
    EXPECT_EQ(text->toPlainText().remove(RichText::zeroWidthSpace), error);
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "every line of it in the row";
    child<QPushButton>(row, "failure.copy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), error);
}

// A provider's error answer of 3 MB, read by the client from a stand-in
// server, reads in the row as the text it held: the provider's words with
// no escape or JSON around them, its start and its end, and between them a
// line that claims no more than the row's Copy gives; the end says the first
// 1 MiB was kept and the rest not read, and Copy takes what was kept.
TEST_F(TranscriptViewTest, AProvidersErrorPastAMebibyteReadsAsTextAndCopiesWhatWasKept) {
    LocalHttpServer server;
    AppSettings settings;
    settings.setValue(QLatin1String(Endpoints::mistral), server.url().toString());
    settings.sync();
    const auto pointedBack = qScopeGuard([] { AppSettings().remove(QLatin1String(Endpoints::mistral)); });
    QByteArray escaped;
    for (int line = 0; escaped.size() < 3 * 1000 * 1000; ++line)
        escaped += QByteArray::number(line).rightJustified(5, '0') +
                   R"( \u05e9\u05dc\u05d5\u05dd and \ud83d\udc4d\ud83c\udffd\n)";
    server.enqueue(LocalHttpServer::Response::json(400, "{\n  \"error\": {\n    \"message\": \"" + escaped +
                                                            "\",\n    \"code\": 400\n  }\n}"));
    ChatCompletionsClient client(ZorvanProvider::Mistral, QStringLiteral("k"));
    QString error;
    try {
        TestSupport::await(client.streamTurn(QStringLiteral("m"), QStringLiteral("s"),
                                             nlohmann::json::array(), nlohmann::json::array(), std::nullopt,
                                             {}));
    } catch (const ChatCompletionsError& failed) {
        error = failed.description();
    }
    ASSERT_TRUE(error.startsWith(QStringLiteral("Mistral API error (400): 00000 \u05E9\u05DC\u05D5\u05DD and "
                                                "\U0001F44D\U0001F3FD\n00001 ")))
        << error.left(80).toStdString();

    auto* failure = main().insert(std::make_unique<FailureEvent>(conversation, "", error, at(1)));
    main().save();
    auto* row = rowFor<FailureRow>(failure);
    row->resize(600, row->heightForWidth(600));
    row->show();
    const QString head =
        child<ProseView>(row, "failure.text")->toPlainText().remove(RichText::zeroWidthSpace);
    const QString end =
        child<ProseView>(row, "failure.textEnd")->toPlainText().remove(RichText::zeroWidthSpace);
    EXPECT_TRUE(error.startsWith(head));
    EXPECT_TRUE(head.startsWith(QStringLiteral("Mistral API error (400): 00000 ")));
    EXPECT_TRUE(
        end.endsWith(QStringLiteral("\n(The provider's answer went on past 1 MiB: its first 1 MiB was "
                                    "kept, and the rest was not read.)")))
        << end.right(120).toStdString();
    for (const QString& shown : {head, end}) {
        EXPECT_FALSE(shown.contains(QLatin1String("\\u"))) << "no escape shows";
        EXPECT_FALSE(shown.contains(QLatin1String("\"error\""))) << "no wrapper shows";
    }
    const QString line = child<QLabel>(row, "failure.notShown")->text();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" more characters not shown (Copy takes all of it).")))
        << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1String("whole")));
    child<QPushButton>(row, "failure.copy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), error) << "what was kept";
}

// Tool output reads as a terminal shows it: a line that starts with Hebrew
// is laid out left to right, and an emoji with a skin tone is one glyph,
// not a plain thumbs up beside a swatch.
TEST_F(TranscriptViewTest, ToolOutputReadsAsATerminalShowsIt) {
    ProseView* output = shownToolOutput(
        QStringLiteral("\u05E9\u05DC\u05D5\u05DD world 42\n\U0001F44D\U0001F3FD done\n"), 400);
    const QTextBlock hebrew = output->document()->firstBlock();
    EXPECT_EQ(hebrew.textDirection(), Qt::LeftToRight);
    ASSERT_GT(hebrew.layout()->lineCount(), 0);
    // The Hebrew word at the left edge, the English after it to its right.
    const QTextLine line = hebrew.layout()->lineAt(0);
    EXPECT_LT(line.cursorToX(0), 100.0);
    EXPECT_GT(line.cursorToX(5), line.cursorToX(0));
    if (FontCoverage::emojiFamily().isEmpty())
        GTEST_SKIP() << "no face here draws emoji";
    const QTextBlock emoji = hebrew.next();
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : emoji.layout()->glyphRuns(0, 4))
        glyphs += run.glyphIndexes().size();
    EXPECT_EQ(glyphs, 1);
}

// A command's table of status symbols keeps a terminal's cells in tool
// output with a fixed font other than DejaVu Sans Mono preferred (Liberation
// Mono, from the test's own font folder): ✔ ✖ ⚠ ▶ ℹ are drawn as text, each
// one cell wide, never as colour emoji, and the column after them lines up
// with a row of plain letters, as painted; 👍🏽 and a joined family take two
// cells each. The font configuration is the second process's own, a
// run of this test with FONTCONFIG_FILE set.
TEST_F(TranscriptViewTest, ToolOutputKeepsATerminalsCellsWithAnotherFixedFont) {
    if (qEnvironmentVariableIsEmpty("ZORVAN_TEST_FIXED_FONT")) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QFile config(dir.filePath(QStringLiteral("fonts.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // Preferred before the system's own preferences are read, which it keeps.
        config.write(
            QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                           "<fontconfig><dir>%1</dir><cachedir>%2</cachedir>"
                           "<alias><family>monospace</family><prefer><family>Liberation Mono</family>"
                           "</prefer></alias>"
                           "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include></fontconfig>\n")
                .arg(TestSupport::testData(QStringLiteral("fonts")).toHtmlEscaped(),
                     dir.filePath(QStringLiteral("cache")).toHtmlEscaped())
                .toUtf8());
        config.close();
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
        environment.insert(QStringLiteral("ZORVAN_TEST_FIXED_FONT"), QStringLiteral("Liberation Mono"));
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral(
                "--gtest_filter=TranscriptViewTest.ToolOutputKeepsATerminalsCellsWithAnotherFixedFont")});
        ASSERT_TRUE(second.waitForFinished(120000));
        const QByteArray output = second.readAll();
        EXPECT_EQ(second.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    const QFont fixed = Typography::monospaced(Typography::callout);
    ASSERT_EQ(QFontInfo(fixed).family(), qEnvironmentVariable("ZORVAN_TEST_FIXED_FONT"));
    // The bars stand in the same column of every row.
    const QStringList rows{QStringLiteral("x  |pass|"),
                           QStringLiteral("\u2714  |pass|"),
                           QStringLiteral("\u2716  |fail|"),
                           QStringLiteral("\u26A0  |warn|"),
                           QStringLiteral("\u25B6  |run |"),
                           QStringLiteral("\u2139  |info|"),
                           QStringLiteral("\u2764  |love|"),
                           QStringLiteral("\U0001F44D\U0001F3FD |good|"),
                           QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467 |home|")};
    ProseView* output = shownToolOutput(rows.join(QLatin1Char('\n')), 500);
    const QImage painted = output->viewport()->grab().toImage();
    const QRgb background = painted.pixel(painted.width() - 2, 2);
    const auto ink = [&](int x, int y) {
        return std::abs(qGray(painted.pixel(x, y)) - qGray(background)) > 96;
    };
    // The left edges of the bars in each row: the columns whose ink stands
    // tallest (no other glyph reaches as high and as low as a bar).
    QList<QList<int>> bars;
    QList<int> symbolColours;
    const qreal cell = QFontMetricsF(fixed).horizontalAdvance(QLatin1Char(' '));
    for (QTextBlock block = output->document()->firstBlock(); block.isValid(); block = block.next()) {
        const QRectF line = block.layout()->lineAt(0).rect().translated(block.layout()->position());
        const int top = int(std::ceil(line.top())), bottom = int(line.bottom()) - 1;
        QList<int> inked(painted.width());
        for (int x = 0; x < painted.width(); ++x)
            for (int y = top; y <= bottom; ++y)
                inked[x] += ink(x, y) ? 1 : 0;
        const int tallest = *std::max_element(inked.cbegin(), inked.cend());
        QList<int> edges;
        for (int x = 0; x < painted.width(); ++x)
            if (inked[x] >= tallest - 1 && (x == 0 || inked[x - 1] < tallest - 1))
                edges << x;
        bars << edges;
        // Colour where the symbol's cell is drawn: none for a symbol drawn as text.
        int coloured = 0;
        for (int x = 0; x < int(2 * cell); ++x)
            for (int y = top; y <= bottom; ++y) {
                const QColor c(painted.pixel(x, y));
                coloured += c.hsvSaturation() > 96 && c.value() > 64 ? 1 : 0;
            }
        symbolColours << coloured;
    }
    ASSERT_EQ(bars.size(), rows.size());
    ASSERT_EQ(bars[0].size(), 2) << "the plain row's two bars";
    for (int row = 1; row < rows.size(); ++row) {
        SCOPED_TRACE(rows[row].toStdString());
        ASSERT_EQ(bars[row].size(), 2);
        EXPECT_NEAR(bars[row][0], bars[0][0], 1);
        EXPECT_NEAR(bars[row][1], bars[0][1], 1);
    }
    for (int row = 1; row <= 6; ++row)
        EXPECT_EQ(symbolColours[row], 0) << rows[row].toStdString() << " drawn as text, not as colour emoji";
    if (FontCoverage::emojiFamily().isEmpty())
        return;
    EXPECT_GT(symbolColours[7], 0) << "the toned thumb in colour";
    // Each emoji sequence one glyph of the emoji face.
    QTextBlock block = output->document()->firstBlock();
    for (int row = 0; row < 7; ++row)
        block = block.next();
    for (int row = 7; row <= 8; ++row, block = block.next()) {
        const int length = int(rows[row].indexOf(QLatin1Char(' ')));
        const QList<QGlyphRun> runs = block.layout()->glyphRuns(0, length);
        ASSERT_EQ(runs.size(), 1) << rows[row].toStdString();
        EXPECT_EQ(runs[0].glyphIndexes().size(), 1);
        EXPECT_EQ(runs[0].rawFont().familyName(), FontCoverage::emojiFamily());
    }
}

TEST_F(TranscriptViewTest, UserMessageCollapsesRepeatsAndCopies) {
    QStringList lines;
    for (int i = 0; i < 30; ++i)
        lines << QStringLiteral("line %1").arg(i);
    auto* shortMessage =
        main().insert(std::make_unique<UserMessage>(conversation, "", QStringLiteral("hi"), at(1)));
    auto* longMessage =
        main().insert(std::make_unique<UserMessage>(conversation, "", lines.join('\n'), at(2)));
    auto* wrapped = main().insert(std::make_unique<UserMessage>(
        conversation, "", QString(4000, 'w').replace(QRegularExpression("(w{9})"), "\\1 "), at(3)));
    main().save();

    auto* small = rowFor<UserMessageRow>(shortMessage);
    small->show();
    EXPECT_TRUE(child<QPushButton>(small, "userMessage.showMore")->isHidden());
    EXPECT_TRUE(child<QPushButton>(small, "userMessage.showLess")->isHidden());

    for (ConversationItem* item :
         {static_cast<ConversationItem*>(longMessage), static_cast<ConversationItem*>(wrapped)}) {
        auto* row = rowFor<UserMessageRow>(item);
        row->show();
        QApplication::processEvents();
        auto* text = child<ProseView>(row, "userMessage.text");
        EXPECT_FALSE(child<QPushButton>(row, "userMessage.showMore")->isHidden());
        EXPECT_EQ(text->heightForWidth(text->width()), 20 * text->lineHeight());
        child<QPushButton>(row, "userMessage.showMore")->click();
        EXPECT_FALSE(child<QPushButton>(row, "userMessage.showLess")->isHidden());
        EXPECT_GT(text->heightForWidth(text->width()), 20 * text->lineHeight());
    }

    auto* longRow = static_cast<UserMessageRow*>(rows[1].get());
    longRow->setExpanded(false);
    child<QPushButton>(longRow, "userMessage.copy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), lines.join('\n'));
    QSignalSpy repeats(&NotificationHub::instance(), &NotificationHub::repeatUserMessage);
    child<QPushButton>(longRow, "userMessage.repeat")->click();
    ASSERT_EQ(repeats.count(), 1);
    EXPECT_EQ(repeats.at(0).at(0).value<PersistentIdentifier>(), conversation->id());
    EXPECT_EQ(repeats.at(0).at(1).toString(), lines.join('\n'));
}

// A pasted megabyte as a prompt: the bubble shows what the display budget
// lays out of it and says how much more there is; copy and repeat take it
// whole.
TEST_F(TranscriptViewTest, AMegabytePromptsBubbleIsBoundedAndCopiesWhole) {
    const QString prompt = family.repeated(1024 * 1024 / family.size()) + QStringLiteral("\nthe end");
    auto* message = main().insert(std::make_unique<UserMessage>(conversation, "", prompt, at(1)));
    main().save();
    auto* row = rowFor<UserMessageRow>(message);
    row->show();
    expectShownBounded(
        prompt, child<ProseView>(row, "userMessage.text")->toPlainText().remove(RichText::zeroWidthSpace),
        child<QLabel>(row, "userMessage.notShown"));
    child<QPushButton>(row, "userMessage.copy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), prompt);
    QSignalSpy repeats(&NotificationHub::instance(), &NotificationHub::repeatUserMessage);
    child<QPushButton>(row, "userMessage.repeat")->click();
    ASSERT_EQ(repeats.count(), 1);
    EXPECT_EQ(repeats.at(0).at(1).toString(), prompt);
}

// A long reply and a long prompt in any script are ordinary text: the reply
// is rendered as markdown, whole, the bubble shows the whole prompt, and
// neither says that anything is not shown.
TEST_F(TranscriptViewTest, LongTextsOfEveryScriptShowWholeAsMarkdown) {
    int second = 0;
    for (const ScriptSamples::Sample& sample : ScriptSamples::sentences()) {
        const QString body = ScriptSamples::repeatedTo(sample.sentence, ScriptSamples::replyBytes(sample));
        const QString title = sample.sentence.trimmed();
        auto* reply =
            addReply(main(), conversation, QStringLiteral("**") + title + QStringLiteral("** ") + body);
        auto* prompt = main().insert(std::make_unique<UserMessage>(conversation, "", body, at(++second)));
        main().save();

        const AttributedText rendered = MessageRenderCache::proseRendering(reply->text());
        ASSERT_FALSE(rendered.isEmpty()) << sample.name;
        EXPECT_TRUE(rendered.front().strong) << sample.name;
        EXPECT_EQ(rendered.front().text, title) << sample.name;
        auto* row = rowFor<AgentMessageRow>(reply);
        const auto prose = row->findChildren<ProseView*>(QStringLiteral("agentMessage.prose"));
        ASSERT_EQ(prose.size(), 1) << sample.name;
        // Without the breaks a long run of ideographs is given to lay out (Copy leaves them out).
        EXPECT_EQ(prose[0]->toPlainText().remove(RichText::zeroWidthSpace).trimmed(),
                  (title + QStringLiteral(" ") + body).trimmed())
            << sample.name;
        EXPECT_FALSE(child<QLabel>(row, "agentMessage.notShown")->isVisibleTo(row)) << sample.name;
        EXPECT_FALSE(child<QWidget>(row, "agentMessage.copy")->isVisibleTo(row)) << sample.name;

        auto* bubble = rowFor<UserMessageRow>(prompt);
        bubble->show();
        EXPECT_EQ(
            child<ProseView>(bubble, "userMessage.text")->toPlainText().remove(RichText::zeroWidthSpace),
            body)
            << sample.name;
        EXPECT_TRUE(child<QLabel>(bubble, "userMessage.notShown")->isHidden()) << sample.name;
    }
}

// Ordinary replies of tens of kilobytes, through the row and the render
// cache: shown whole as markdown (code spans styled, bullets and emoji as
// written), with no line of what is not shown and no Copy of the whole.
TEST_F(TranscriptViewTest, OrdinaryLongRepliesShowWholeWithTheirMarkdown) {
    QString paragraphs;
    for (int i = 0; paragraphs.size() < 20 * 1024 - 400; ++i)
        paragraphs += QStringLiteral("Paragraph %1 explains why `build.sh` failed and what the change to the "
                                     "parser does about it, step by step, with the reasons for each step "
                                     "and what the tests now cover. ")
                          .arg(i)
                          .repeated(2) +
                      QStringLiteral("\n\n");
    QString bullets;
    const QString emoji[] = {QString::fromUtf8("\xF0\x9F\x8E\x89"), QString::fromUtf8("\xE2\x9C\x85"),
                             QString::fromUtf8("\xF0\x9F\x9A\x80"), family};
    for (int i = 0; bullets.toUtf8().size() < 15 * 1024; ++i)
        bullets += QStringLiteral("- item %1 of the list is done %2 and checked\n").arg(i).arg(emoji[i % 4]);
    const auto sampleOf = [](const char* name) {
        for (const ScriptSamples::Sample& sample : ScriptSamples::sentences())
            if (std::string_view(sample.name) == name)
                return QStringLiteral("**") + sample.sentence.trimmed() + QStringLiteral("** `x`\n\n") +
                       ScriptSamples::repeatedTo(sample.sentence, 15 * 1024);
        return QString();
    };
    const struct {
        const char* name;
        QString text;
    } replies[] = {{"20 KB of English in paragraphs", paragraphs},
                   {"60 KB of English", paragraphs.repeated(3)},
                   {"15 KB list with emoji", bullets},
                   {"15 KB of Hindi", sampleOf("Hindi")},
                   {"15 KB of Chinese", sampleOf("Chinese")}};
    MessageRenderCache& cache = MessageRenderCache::shared();
    for (const auto& reply : replies) {
        ASSERT_FALSE(reply.text.isEmpty()) << reply.name;
        auto* item = addReply(main(), conversation, reply.text);
        main().save();
        auto* row = rowFor<AgentMessageRow>(item);
        const auto prose = row->findChildren<ProseView*>(QStringLiteral("agentMessage.prose"));
        ASSERT_EQ(prose.size(), 1) << reply.name;
        // The reply is one prose block, shown whole as its markdown.
        const auto blocks = MessageBlock::storedBlocks(main(), item->id(), 2);
        ASSERT_EQ(blocks.size(), 1u) << reply.name;
        EXPECT_EQ(blocks[0].text.trimmed(), reply.text.trimmed()) << reply.name;
        const AttributedText rendered = MarkdownRenderer::attributedString(blocks[0].text);
        EXPECT_EQ(prose[0]->toPlainText().remove(RichText::zeroWidthSpace),
                  MarkdownRenderer::plainText(rendered))
            << reply.name;
        const MessageRenderCache::Prose cached = cache.attributedProse(blocks[0].id, blocks[0].text);
        EXPECT_EQ(cached.shown, blocks[0].text.size()) << reply.name;
        EXPECT_EQ(cached.text, MarkdownRenderer::attributedString(blocks[0].text)) << reply.name;
        if (reply.text.contains(QLatin1Char('`'))) {
            const bool code = std::any_of(cached.text.cbegin(), cached.text.cend(),
                                          [](const TextRun& run) { return run.code; });
            EXPECT_TRUE(code) << reply.name;
        }
        EXPECT_FALSE(child<QLabel>(row, "agentMessage.notShown")->isVisibleTo(row)) << reply.name;
        EXPECT_FALSE(child<QWidget>(row, "agentMessage.copy")->isVisibleTo(row)) << reply.name;
    }
}

// A reply of a megabyte passes the message's budget: it shows its start to
// a paragraph's end, one line says how much is not shown, and the row's Copy
// takes every byte; selecting in the reply copies exactly what is selected.
TEST_F(TranscriptViewTest, AReplyPastTheBudgetIsCutAtAParagraphAndCopiesWhole) {
    QString text;
    for (int i = 0; text.size() < 1024 * 1024; ++i)
        text += QStringLiteral("Paragraph %1 with `code` and *emphasis* in it, and more words after. ")
                    .arg(i)
                    .repeated(8) +
                QStringLiteral("\n\n");
    auto* item = addReply(main(), conversation, text);
    main().save();
    auto* row = rowFor<AgentMessageRow>(item);
    row->show();
    auto* prose = child<ProseView>(row, "agentMessage.prose");
    ASSERT_NE(prose, nullptr);
    const QString shown = prose->toPlainText().remove(RichText::zeroWidthSpace);
    const qsizetype cut = DisplayBudget::shownParagraphs(text, MessageRenderCache::messageDisplayBudget);
    EXPECT_TRUE(text.sliced(cut).startsWith(QStringLiteral("\n\nParagraph ")));
    EXPECT_EQ(shown, MarkdownRenderer::plainText(MarkdownRenderer::attributedString(text.first(cut))));
    EXPECT_LE(DisplayBudget::displayWeight(text.first(cut)), MessageRenderCache::messageDisplayBudget);
    auto* note = child<QLabel>(row, "agentMessage.notShown");
    ASSERT_TRUE(note->isVisibleTo(row));
    // It counts what the reply's text holds after the cut (its last blank
    // line is no part of its one block).
    const auto blocks = MessageBlock::storedBlocks(main(), item->id(), 2);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(note->text(), MessageRenderCache::notShownLine(blocks[0].text.size() - cut));
    auto* copy = child<QPushButton>(row, "agentMessage.copy");
    ASSERT_TRUE(copy->isVisibleTo(row));
    QApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), text);

    // Select all in the reply and copy: the shown text, and nothing of the note.
    prose->setFocus();
    prose->selectAll();
    QTest::keyClick(prose, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), shown);
    QTextCursor part(prose->document());
    part.setPosition(10);
    part.setPosition(60, QTextCursor::KeepAnchor);
    prose->setTextCursor(part);
    QTest::keyClick(prose, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), prose->toPlainText().mid(10, 50));
}

// Every text view of the transcript, on its page, paints every line of
// every paragraph inside the line's own box, and a selection of the whole
// text shows on each of them.
TEST_F(TranscriptViewTest, EveryParagraphOfEveryTextViewIsPaintedWhereItsLayoutIs) {
    const auto paragraphs = [](int count) {
        QStringList all;
        for (int i = 0; i < count; ++i)
            all << QStringLiteral("Paragraph %1 says what step %1 of the change does and why.").arg(i + 1);
        return all.join(QStringLiteral("\n\n"));
    };
    QString log;
    for (int i = 0; log.size() < 400 * 1024; ++i)
        log += QStringLiteral("[%1/9000] Building CXX object src/part%1.cpp.o\n").arg(i);
    QString past;
    for (int i = 0; past.size() < 1024 * 1024; ++i)
        past += QStringLiteral("Paragraph %1 of a reply past the budget, with words after it.\n\n").arg(i);
    const QString outputEnd = QStringLiteral("FAILED: src/parser.cpp.o\nninja: build stopped.\nexit code 1");
    const struct {
        const char* name;
        std::function<void(Conversation*)> add;
        std::vector<const char*> views; // by object name, in the page's first row
    } cases[] = {
        {"a reply of three paragraphs",
         [&](Conversation* into) { addReply(main(), into, paragraphs(3)); },
         {"agentMessage.prose"}},
        {"a reply of 66 paragraphs",
         [&](Conversation* into) { addReply(main(), into, paragraphs(66)); },
         {"agentMessage.prose"}},
        {"a reply cut at a paragraph",
         [&](Conversation* into) { addReply(main(), into, past); },
         {"agentMessage.prose"}},
        {"a user message of three lines",
         [&](Conversation* into) {
             main().insert(std::make_unique<UserMessage>(
                 into, "", QStringLiteral("Fix the parser.\nThen run the tests.\nThen tell me."), at(1)));
         },
         {"userMessage.text"}},
        {"a failed tool call's three lines and exit code",
         [&](Conversation* into) {
             addToolCall(main(), into)
                 ->fail(QStringLiteral("src/parser.cpp:12:5: error: expected ';'\n1 error generated.\n"
                                       "make: *** [parser.o] Error 1\nexit code 3"),
                        at(5));
         },
         {"toolCall.output"}},
        {"a tool output cut to its start and end",
         [&](Conversation* into) { addToolCall(main(), into)->complete(log + outputEnd, at(5)); },
         {"toolCall.output", "toolCall.outputEnd"}},
        {"a failure row",
         [&](Conversation* into) {
             main().insert(std::make_unique<FailureEvent>(
                 into, "", QStringLiteral("Mistral API error (429)\nrate limited\ntry again in a minute"),
                 at(1)));
         },
         {"failure.text"}},
        {"a failure cut to its start and end",
         [&](Conversation* into) {
             main().insert(std::make_unique<FailureEvent>(into, "", log + outputEnd, at(1)));
         },
         {"failure.text", "failure.textEnd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        conversation = main().insert(
            std::make_unique<Conversation>(conversation->project(), conversation->agent(), at(0), at(0)));
        c.add(conversation);
        main().save();
        const auto page = openedPage();
        ASSERT_TRUE(page->transcript() && page->transcript()->rowWidget(0));
        QWidget* row = page->transcript()->rowWidget(0);
        for (const char* button : {"toolGroup.header", "toolCall.header"})
            if (auto* header = row->findChild<QAbstractButton*>(QLatin1String(button)))
                header->click();
        for (const char* name : c.views) {
            SCOPED_TRACE(name);
            auto* view = row->findChild<ProseView*>(QLatin1String(name));
            ASSERT_NE(view, nullptr);
            // Once laid out at the width the page gives it.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return view->isVisible() && view->width() > 100 &&
                           view->height() == view->heightForWidth(view->width()) &&
                           qAbs(view->document()->textWidth() - view->viewport()->width()) < 1;
                },
                20000));
            ASSERT_GE(view->document()->blockCount(), 3);
            EXPECT_EQ(ProsePaint::unpainted(*view), "");
            EXPECT_EQ(ProsePaint::unselected(*view), "");
        }
    }
}

// Rows show the page beneath them, and no scroll bar of their own while the
// list holds their height, even as a reply streams in.
TEST_F(TranscriptViewTest, RowsShowThePageBeneathThemAndNoScrollBarOfTheirOwn) {
    auto* reply = addReply(main(), conversation, QStringLiteral("The first words."));
    main().save();
    const auto page = openedPage();
    TranscriptView* list = page->transcript();
    ASSERT_TRUE(list && list->rowWidget(0));
    // The reply grows, as a stream appends to it.
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("Paragraph %1 of a reply that grows while it is shown.\n\n").arg(i);
    auto writer = persistence->makeContext();
    for (auto& block : MessageBlock::blocks(text))
        writer->insert(std::move(block))->setMessage(writer->object<AgentMessage>(reply->id()));
    writer->save();
    QWidget* row = list->rowWidget(0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto prose = row->findChildren<ProseView*>();
            return prose.size() > 1 && row->height() == row->heightForWidth(row->width());
        },
        20000));
    for (QScrollBar* bar : list->viewport()->findChildren<QScrollBar*>())
        EXPECT_FALSE(bar->isVisible());
    // Beside the row, in its padding, and below the last row: the same colour.
    const QImage image = list->viewport()->grab().toImage();
    const QPoint beside = row->mapTo(list->viewport(), QPoint(0, row->height() / 2)) - QPoint(5, 0);
    const int below = row->mapTo(list->viewport(), QPoint(0, row->height())).y() + 20;
    ASSERT_LT(below, image.height());
    EXPECT_EQ(image.pixel(beside), image.pixel(beside.x(), below));
}

// How much of `box` (in the list's viewport) the list paints in ink: pixels
// far from the colour most of the box is painted in (a line's background).
int inkIn(TranscriptView* list, QRect box) {
    const QImage image = list->viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    box = QRect(box.topLeft() * ratio, box.size() * ratio).intersected(image.rect());
    QHash<QRgb, int> seen;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ++seen[image.pixel(x, y)];
    const auto background = std::max_element(seen.cbegin(), seen.cend());
    int ink = 0;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (ProsePaint::distance(QColor::fromRgb(it.key()), QColor::fromRgb(background.key())) > 120)
            ink += it.value();
    return ink;
}

// A notch of the wheel up over `widget` at `at`, passed on to its parents while
// each ignores it, as the window system's is.
void wheelNotch(QWidget* widget, QPoint at) {
    const QPoint global = widget->mapToGlobal(at);
    for (QWidget* to = widget; to; to = to->parentWidget()) {
        QWheelEvent wheel(to->mapFromGlobal(global), global, QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        if (QApplication::sendEvent(to, &wheel) && wheel.isAccepted())
            return;
    }
}

// The box of the last line of text in `view`, in the list's viewport, and its text.
std::pair<QRect, QString> lastLine(TranscriptView* list, const ProseView* view) {
    const std::vector<ProsePaint::Line> lines = ProsePaint::textLines(*view);
    if (lines.empty())
        return {};
    QTextBlock block = view->document()->lastBlock();
    while (block.isValid() && block.text().trimmed().isEmpty())
        block = block.previous();
    const QRect box = lines.back().box;
    return {QRect(view->mapTo(list->viewport(), box.topLeft()), box.size()),
            block.text().remove(RichText::zeroWidthSpace)};
}

// A reply and a tool's output far taller than the list keeps a row's own
// height (in a short, 32,767 px) settle with their end in view while the
// transcript is at its end: the output's last line, and the reply's line
// that says how much of it is not shown (a reply lays out at most its line
// budget), with its Copy of the whole. The transcript's own scrolling (its
// keys, the wheel) reaches every line shown, and no row scrolls within itself.
TEST_F(TranscriptViewTest, TheEndOfATallReplyOrOutputIsInViewAtTheTranscriptsEnd) {
    QStringList list, numbers;
    for (int i = 1; i <= 6000; ++i)
        list << QStringLiteral("- %1").arg(i);
    for (int i = 1; i <= 30000; ++i)
        numbers << QString::number(i);
    const QString reply = list.join(QLatin1Char('\n'));
    const qsizetype lines = MessageRenderCache::messageLineBudget;
    const struct {
        const char* name;
        std::function<void(Conversation*)> add;
        const char* first;
        const char* last;
        QString lastText;
        const char* notShown; // the reply's line after a cut, its end
    } cases[] = {
        {"a reply of 6,000 lines", [&](Conversation* into) { addReply(main(), into, reply); },
         "agentMessage.prose", "agentMessage.prose", QStringLiteral("- %1").arg(lines),
         "agentMessage.notShown"},
        {"a tool output of 30,000 lines",
         [&](Conversation* into) {
             addToolCall(main(), into)->complete(numbers.join(QLatin1Char('\n')) + QLatin1Char('\n'), at(5));
         },
         "toolCall.output", "toolCall.outputEnd", QStringLiteral("30000"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        conversation = main().insert(
            std::make_unique<Conversation>(conversation->project(), conversation->agent(), at(0), at(0)));
        main().insert(std::make_unique<UserMessage>(conversation, "", QStringLiteral("Show me."), at(0)));
        c.add(conversation);
        main().save();
        const auto page = openedPage();
        TranscriptView* transcript = page->transcript();
        ASSERT_TRUE(QTest::qWaitFor([&] { return transcript->rowWidget(1) != nullptr; }, 20000));
        QWidget* row = transcript->rowWidget(1);
        for (const char* button : {"toolGroup.header", "toolCall.header"})
            if (auto* header = row->findChild<QAbstractButton*>(QLatin1String(button)))
                header->click();
        auto* end = row->findChild<ProseView*>(QLatin1String(c.last));
        ASSERT_NE(end, nullptr);
        auto* notShown = c.notShown ? row->findChild<QLabel*>(QLatin1String(c.notShown)) : nullptr;
        // Settled: at the end, the row as tall as it shows, its last line in view and painted.
        std::pair<QRect, QString> line;
        QRect endBox;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                line = lastLine(transcript, end);
                endBox = notShown ? QRect(notShown->mapTo(transcript->viewport(), QPoint()), notShown->size())
                                  : line.first;
                return transcript->isAtEnd() && end->isVisible() &&
                       row->height() == row->heightForWidth(row->width()) &&
                       transcript->viewport()->rect().contains(endBox) && inkIn(transcript, endBox) > 3;
            },
            20000))
            << endBox.y() << " in " << transcript->viewport()->height();
        EXPECT_EQ(line.second, c.lastText);
        for (QScrollBar* bar : transcript->viewport()->findChildren<QScrollBar*>())
            EXPECT_FALSE(bar->isVisible());
        if (notShown) {
            EXPECT_EQ(notShown->text(),
                      MessageRenderCache::notShownLine(
                          reply.size() - reply.indexOf(QStringLiteral("\n- %1\n").arg(lines + 1))));
            QApplication::clipboard()->clear();
            child<QPushButton>(row, "agentMessage.copy")->click();
            EXPECT_EQ(QApplication::clipboard()->text(), reply);
        } else {
            EXPECT_GT(row->height(), 32767);
        }

        // The wheel over the row moves the transcript.
        QScrollBar* scroll = transcript->verticalScrollBar();
        const int atEnd = scroll->value();
        const QPoint over = end->mapTo(transcript->viewport(), QPoint(end->width() / 2, end->height() - 100));
        wheelNotch(end->viewport(), end->viewport()->mapFrom(transcript->viewport(), over));
        EXPECT_LT(scroll->value(), atEnd);
        EXPECT_GE(scroll->value(), atEnd - 600);
        // From the row's text, the keys take the transcript to its start, and
        // page by page back to its end, the first line and then the last in view.
        auto* first = row->findChild<ProseView*>(QLatin1String(c.first));
        first->setFocus();
        QTest::keyClick(first, Qt::Key_Home, Qt::ControlModifier);
        EXPECT_EQ(scroll->value(), 0);
        const QRect firstBox = ProsePaint::textLines(*first).front().box;
        EXPECT_TRUE(transcript->viewport()->rect().contains(
            QRect(first->mapTo(transcript->viewport(), firstBox.topLeft()), firstBox.size())));
        int pages = 0;
        while (!transcript->isAtEnd() && pages++ < 1000)
            QTest::keyClick(first, Qt::Key_PageDown);
        EXPECT_GT(pages, row->height() / transcript->viewport()->height() - 1);
        line = lastLine(transcript, end);
        EXPECT_TRUE(transcript->viewport()->rect().contains(line.first));
        EXPECT_GT(inkIn(transcript, line.first), 3);
    }
}

// Every row is laid out at exactly the width its height was measured at, so
// a reply of wrapping paragraphs settles at the transcript's end with its
// last line inside the visible region, painted, at every width of the page
// (a window maximised on a 1,280-px screen among them).
TEST_F(TranscriptViewTest, TheLastLineOfALongReplyIsInViewAtEveryWidth) {
    for (const int count : {40, 66}) {
        SCOPED_TRACE(count);
        conversation = main().insert(
            std::make_unique<Conversation>(conversation->project(), conversation->agent(), at(0), at(0)));
        main().insert(std::make_unique<UserMessage>(conversation, "", QStringLiteral("Summarise."), at(0)));
        const QString reply = ScriptSamples::englishParagraphs(count);
        addReply(main(), conversation, reply);
        main().save();
        const auto page = openedPage();
        TranscriptView* transcript = page->transcript();
        ASSERT_TRUE(QTest::qWaitFor([&] { return transcript->rowWidget(1) != nullptr; }, 20000));
        QWidget* row = transcript->rowWidget(1);
        auto* prose = row->findChild<ProseView*>(QStringLiteral("agentMessage.prose"));
        ASSERT_NE(prose, nullptr);
        const QString last = QStringLiteral("Paragraph %1.").arg(count);
        for (int width = 400; width <= 1400; width += 5) {
            SCOPED_TRACE(width);
            page->resize(width, 600);
            std::pair<QRect, QString> line;
            bool settled = QTest::qWaitFor(
                [&] {
                    line = lastLine(transcript, prose);
                    return transcript->isAtEnd() && row->width() > 0 &&
                           row->height() == row->heightForWidth(row->width()) &&
                           prose->document()->textWidth() == prose->viewport()->width() &&
                           transcript->viewport()->rect().contains(line.first);
                },
                20000);
            // The line lies within its view too, which would cut it otherwise.
            const QRect inView(prose->mapFrom(transcript->viewport(), line.first.topLeft()),
                               line.first.size());
            ASSERT_TRUE(settled && prose->rect().contains(inView))
                << line.first.y() << "+" << line.first.height() << " in " << transcript->viewport()->height()
                << "; in its view " << inView.y() << " of " << prose->height();
            ASSERT_TRUE(line.second.startsWith(last)) << line.second.toStdString();
            ASSERT_GT(inkIn(transcript, line.first), 3);
        }
    }
}

// PageUp, PageDown, Ctrl+Home and Ctrl+End scroll the transcript from the
// prompt and from a text view in the transcript, whose own cursor they leave
// alone; a prompt of several lines keeps Ctrl+Home and Ctrl+End for its caret.
TEST_F(TranscriptViewTest, TheTranscriptScrollsByTheKeysFromThePromptAndItsViews) {
    for (int i = 0; i < 30; ++i)
        addReply(main(), conversation,
                 QStringLiteral("Reply %1 says what step %1 does.\n\nAnd why.\n\nAnd what next.").arg(i));
    main().save();
    ConversationView page(main(), conversation->id(), nullptr);
    auto* bar = new QWidget;
    auto* prompt = new PromptEditor(conversation->id(), bar);
    page.setInputBar(bar);
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page.transcript() && page.transcript()->rowWidget(29); }, 20000));
    TranscriptView* list = page.transcript();
    QScrollBar* scroll = list->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->maximum() > 2 * scroll->pageStep() && list->isAtEnd(); },
                                20000));
    const auto atEnd = [&] { return scroll->value() == scroll->maximum(); };
    const auto press = [](QWidget* to, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(to, key, modifiers);
    };
    QTest::keyClicks(prompt, QStringLiteral("fix it"));
    const int caret = prompt->textCursor().position();

    // From the prompt.
    press(prompt, Qt::Key_PageUp);
    EXPECT_EQ(scroll->value(), scroll->maximum() - scroll->pageStep());
    press(prompt, Qt::Key_PageDown);
    EXPECT_TRUE(atEnd());
    press(prompt, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(scroll->value(), 0);
    press(prompt, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(atEnd());
    EXPECT_EQ(prompt->toPlainText(), QStringLiteral("fix it"));
    EXPECT_EQ(prompt->textCursor().position(), caret);

    // A prompt of several lines: Ctrl+Home and Ctrl+End move its caret; the pages still scroll.
    prompt->setPlainText(QStringLiteral("first line\nsecond line\nthird line"));
    prompt->moveCursor(QTextCursor::End);
    press(prompt, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(prompt->textCursor().position(), 0);
    EXPECT_TRUE(atEnd());
    press(prompt, Qt::Key_PageUp);
    EXPECT_LT(scroll->value(), scroll->maximum());
    press(prompt, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(prompt->textCursor().position(), prompt->document()->characterCount() - 1);
    EXPECT_FALSE(atEnd());
    press(prompt, Qt::Key_PageDown);
    EXPECT_TRUE(atEnd());

    // From a reply's text, whose cursor stays where it was.
    auto* prose = child<ProseView>(list->rowWidget(29), "agentMessage.prose");
    ASSERT_NE(prose, nullptr);
    prose->setFocus();
    const int proseCaret = prose->textCursor().position();
    press(prose, Qt::Key_PageUp);
    EXPECT_EQ(scroll->value(), scroll->maximum() - scroll->pageStep());
    press(prose, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(scroll->value(), 0);
    press(prose, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(atEnd());
    EXPECT_EQ(prose->textCursor().position(), proseCaret);
}

// The glyphs a line of `text` is drawn with, by font, leaving out what the
// view's break opportunities (and spaces) are drawn as.
QMap<QString, QList<quint32>> drawnGlyphs(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QMap<QString, QList<quint32>> glyphs;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QList<quint32> breaks = font.glyphIndexesForString(QString::fromUtf8("\u200B "));
        QList<quint32>& drawn = glyphs[font.familyName()];
        for (const quint32 glyph : run.glyphIndexes())
            if (!breaks.contains(glyph))
                drawn << glyph;
    }
    for (QList<quint32>& drawn : glyphs)
        std::sort(drawn.begin(), drawn.end());
    glyphs.removeIf([](const auto& drawn) { return drawn.value().isEmpty(); });
    return glyphs;
}

// The break opportunities a view puts into a long word fall only between
// user-perceived characters: a Devanagari syllable, an emoji sequence joined
// by ZWJ, a flag, a letter and its marks, a conjunct are drawn with the
// glyphs the word has laid out alone; the text without them is the text as
// written, and a long word of any of them still gets its breaks.
TEST(RichTextBreaks, FallOnlyBetweenUserPerceivedCharacters) {
    const QString zwsp(RichText::zeroWidthSpace);
    const QFont font = ProseView().font();
    const struct {
        const char* name;
        QString word;
    } cases[] = {
        {"a Devanagari word", QStringLiteral("x") + QString::fromUtf8("\u0915\u093F").repeated(60)},
        {"14 families of four", family.repeated(14)},
        {"flags", QString::fromUtf8("\U0001F1EB\U0001F1F7").repeated(60)},
        {"letters under two marks", QString::fromUtf8("e\u0301\u0323").repeated(60)},
        {"conjuncts", QString::fromUtf8("\u0915\u094D\u0937").repeated(50)},
        {"Hangul syllables of jamo", QString::fromUtf8("\u1100\u1161\u11A8").repeated(60)},
        {"an ASCII token", QStringLiteral("abcdefghij0123456789").repeated(18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = RichText::withBreaks(c.word);
        EXPECT_GE(shown.count(zwsp), 1);
        EXPECT_EQ(QString(shown).remove(zwsp), c.word);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, c.word);
        qsizetype at = 0; // where the next character of the word lies in it
        for (const QChar character : shown) {
            if (character != RichText::zeroWidthSpace) {
                ++at;
                continue;
            }
            graphemes.setPosition(at);
            EXPECT_TRUE(graphemes.isAtBoundary()) << "a break at " << at;
        }
        // Drawn as the word alone is, in a view's font.
        EXPECT_EQ(drawnGlyphs(shown, font), drawnGlyphs(c.word, font));
    }
}

// Copy gives the reply as it was written, its own zero-width spaces, a Thai
// text whose words they part and a token of 350 characters included; only
// the break opportunities the view puts into long words are left out.
TEST_F(TranscriptViewTest, CopyGivesTheTextAsWritten) {
    QString token;
    for (int i = 0; i < 350; ++i)
        token += QLatin1Char("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(i * 7) % 62]);
    const QString thai =
        QString::fromUtf8("ภาษาไทย\u200Bเป็น\u200Bภาษา\u200Bราชการ\u200Bของ\u200Bประเทศไทย").repeated(4);
    const QString message = QString::fromUtf8("foo\u200Bbar keeps its own break, as does "
                                              "https://example.com/a\u200Bb and a no\u00A0break space.\n\n") +
                            thai + QStringLiteral("\n\nThe token: ") + token;
    addReply(main(), conversation, message);
    main().save();
    const auto page = openedPage();
    ASSERT_FALSE(HasFailure());
    auto* prose = child<ProseView>(page->transcript()->rowWidget(0), "agentMessage.prose");
    ASSERT_NE(prose, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prose->isVisible() && prose->width() > 100; }, 20000));
    // The view did put break opportunities into the long words.
    ASSERT_GT(prose->toPlainText().count(RichText::zeroWidthSpace), message.count(RichText::zeroWidthSpace));
    QClipboard* clipboard = QApplication::clipboard();
    const int tokenAt = prose->document()->find(token.left(50)).selectionStart();
    ASSERT_GE(tokenAt, 0);
    const struct {
        const char* name;
        std::function<QString()> copy;
        QString expected;
    } cases[] = {
        {"Select All and Copy",
         [&] {
             prose->setFocus();
             QTest::keyClick(prose, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(prose, Qt::Key_C, Qt::ControlModifier);
             return clipboard->text();
         },
         message},
        {"the context menu's Copy",
         [&] {
             prose->selectAll();
             std::unique_ptr<QMenu> menu(prose->createStandardContextMenu());
             auto* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"));
             EXPECT_NE(copy, nullptr);
             if (copy)
                 copy->trigger();
             return clipboard->text();
         },
         message},
        {"a drag and the primary selection, of a part across the token's breaks",
         [&] {
             // The start of the message to 150 characters into the token, at
             // which the view has put one break opportunity.
             QTextCursor part(prose->document());
             part.setPosition(tokenAt + 151, QTextCursor::KeepAnchor);
             prose->setTextCursor(part);
             // What Qt gives a drag and the primary selection.
             std::unique_ptr<QMimeData> data(prose->createMimeDataFromSelection());
             return data->text();
         },
         message.left(message.indexOf(token) + 150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->clear();
        EXPECT_EQ(c.copy(), c.expected);
    }

    // A prompt's lines parted by "\r\n", which the view holds as one break each.
    const QString prompt = QStringLiteral("first line\r\nsecond line\r\n") + token;
    auto* sent = main().insert(std::make_unique<UserMessage>(conversation, "", prompt, at(3)));
    main().save();
    auto* bubble = rowFor<UserMessageRow>(sent);
    bubble->show();
    auto* text = child<ProseView>(bubble, "userMessage.text");
    text->setFocus();
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), prompt);
}

// A letter under a stack of marks paints within its own line and a little
// above it: the line above looks as it does without the marks.
TEST(ProseViewPainting, StackedMarksStayOffTheLineAbove) {
    const auto paint = [](const QString& second) {
        ProseView view;
        view.resize(300, 200);
        view.setPlainText(QStringLiteral("first line\n") + second);
        const QImage image = view.grab().toImage(); // lays the text out, then paints it
        const QTextBlock block = view.document()->findBlockByNumber(1);
        const qreal top = view.document()->documentLayout()->blockBoundingRect(block).top();
        const QTextLayout* layout = block.layout();
        const int clear = layout->lineCount() > 0 ? int(top - layout->lineAt(0).height() / 4) - 1 : 0;
        return std::make_pair(image.copy(0, 0, image.width(), std::max(clear, 1)), clear);
    };
    const auto [plain, clearPlain] = paint(QStringLiteral("a"));
    const auto [stacked, clearStacked] = paint(QStringLiteral("a") + QString(30, QChar(0x0301)));
    ASSERT_GT(clearPlain, 0);
    EXPECT_EQ(clearPlain, clearStacked);
    EXPECT_EQ(plain, stacked);
}

// A title wider than the toolbar's room, in several scripts, ends with "…";
// one that fits in the room beside the buttons shows whole.
TEST_F(TranscriptViewTest, ATitleEndsWithAnEllipsisOnlyWhereItLacksRoom) {
    const struct {
        QString title;
        bool fits;
    } cases[] = {
        {QString::fromUtf8("Refactor 驱动程序的接口和测试用例 ड्राइवर المحرك Треугольник ไดรเวอร์ and more"),
         false},
        {QStringLiteral("Fix the parser where it drops the last token"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        conversation->rename(c.title);
        main().save();
        ConversationView page(main(), conversation->id(), nullptr);
        page.resize(900, 600);
        page.show();
        auto* title = child<ElidedLabel>(&page, "conversation.title");
        ASSERT_TRUE(QTest::qWaitFor([&] { return title->isVisible() && title->width() > 0; }, 20000));
        EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
        if (c.fits) {
            EXPECT_EQ(title->text(), c.title);
        } else {
            EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
        }
    }
}

TEST_F(TranscriptViewTest, UserMessageTimeIsRelativeWithPlurals) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        qint64 secondsAgo;
        QString text;
    } cases[] = {{61, QStringLiteral("1 minute ago")}, {2 * 3600 + 300, QStringLiteral("2 hours ago")}};
    for (const auto& c : cases) {
        auto* message = main().insert(std::make_unique<UserMessage>(conversation, "", QStringLiteral("hi"),
                                                                    now.addSecs(-c.secondsAgo)));
        main().save();
        auto* row = rowFor<UserMessageRow>(message);
        EXPECT_EQ(child<QLabel>(row, "userMessage.time")->text(), c.text);
    }
    QLocale::setDefault(previous);
}

TEST_F(TranscriptViewTest, PageBuildsTranscriptLateAndFollowsAppends) {
    for (int i = 0; i < 45; ++i)
        addReply(main(), conversation, QStringLiteral("reply %1\n\nwith a second paragraph").arg(i));
    conversation->rename(QStringLiteral("A  title that   runs on\nand a second line"));
    main().save();
    ConversationView page(main(), conversation->id(), nullptr);
    QWidget* bar = new QLabel(QStringLiteral("input"));
    page.setInputBar(bar);
    page.resize(900, 600);
    page.show();
    // The title's first line, its double spaces made single in one pass.
    EXPECT_EQ(child<ElidedLabel>(&page, "conversation.title")->fullText(),
              QStringLiteral("A title that  runs on"));
    EXPECT_EQ(page.transcript(), nullptr);
    EXPECT_EQ(bar->parentWidget()->objectName(), QStringLiteral("conversation.inputBarSlot"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.transcript() != nullptr; }, 20000));
    TranscriptView* list = page.transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->builtRowCount() > 0; }, 20000));
    // Only rows near the visible area are built, and the newest shows.
    EXPECT_LT(list->builtRowCount(), 45);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->rowWidget(44) != nullptr; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum(); }, 20000));

    // A runner appends: the list grows by a row and stays at the end (of the longer list).
    const int shortEnd = list->verticalScrollBar()->maximum();
    QSignalSpy reset(list->transcript(), &QAbstractItemModel::modelReset);
    auto writer = persistence->makeContext();
    addReply(*writer, writer->object<Conversation>(conversation->id()), QStringLiteral("newest"));
    writer->save();
    EXPECT_EQ(reset.count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->rowWidget(45) != nullptr; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return list->verticalScrollBar()->maximum() > shortEnd &&
                   list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum();
        },
        20000));

    // Scrolled up, a run of another conversation does not move it; this one's does.
    list->verticalScrollBar()->setValue(0);
    page.activeConversationsChanged({}, {PersistentIdentifier{QStringLiteral("Conversation"), 999}});
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    page.activeConversationsChanged({}, {conversation->id()});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum(); }, 20000));
}

TEST_F(TranscriptViewTest, PageLinksGoThroughTheFileLinkHandler) {
    ConversationView page(main(), conversation->id(), nullptr);
    QList<QUrl> opened;
    page.setUrlOpener([&](const QUrl& url) { opened << url; });
    EXPECT_EQ(page.openLink(QStringLiteral("https://example.com/x")),
              MessageFileLink::OpenResult::systemAction);
    EXPECT_EQ(page.openLink(QStringLiteral("../../etc/passwd")), MessageFileLink::OpenResult::discarded);
    EXPECT_TRUE(opened.isEmpty() || opened.first().scheme() == QStringLiteral("https"));
}

TEST_F(TranscriptViewTest, AClickOnAWebLinkInAgentTextReachesTheDesktopsHandler) {
    addReply(main(), conversation,
             QStringLiteral("See [the guide](https://example.com/guide?x=1) and [mail](mailto:a@b.c)."));
    main().save();
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");
    ConversationView page(main(), conversation->id(), nullptr);
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.transcript() != nullptr && page.transcript()->rowWidget(0) != nullptr; }, 20000));
    auto* prose =
        page.transcript()->rowWidget(0)->findChild<ProseView*>(QStringLiteral("agentMessage.prose"));
    ASSERT_NE(prose, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prose->isVisible() && prose->width() > 100; }, 20000));
    auto clickOn = [&](const QString& word) {
        QTextCursor cursor = prose->document()->find(word);
        ASSERT_FALSE(cursor.isNull());
        cursor.setPosition(cursor.selectionStart() + 1);
        const QPoint at = prose->cursorRect(cursor).center();
        QTest::mouseClick(prose->viewport(), Qt::LeftButton, {}, at);
    };
    clickOn(QStringLiteral("guide"));
    clickOn(QStringLiteral("mail"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/guide?x=1")),
                                            QUrl(QStringLiteral("mailto:a@b.c"))}));
}

TEST_F(TranscriptViewTest, AStoreThatFailsAReadShowsItsTextInThePage) {
    addReply(main(), conversation, QStringLiteral("an answer"));
    main().save();
    {
        // The items' table goes away under the app, as a broken store would have it.
        SQLite::Database raw(storePath().toStdString(), SQLite::OPEN_READWRITE);
        raw.exec("ALTER TABLE conversation_items RENAME TO gone");
    }
    TestSupport::LogCapture log;
    // Every read the page makes says where the store is and what to do; the
    // store's own words go to the log.
    StoreGuard::setStore([this] { return persistence; });
    const auto unregister = qScopeGuard([] { StoreGuard::setStore({}); });
    ConversationView page(main(), conversation->id(), nullptr);
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.transcript() != nullptr; }, 20000));
    auto* failure = child<QLabel>(&page, "conversation.storeFailure");
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure->isVisible(); }, 20000));
    EXPECT_EQ(failure->text(), StoreGuard::unreadableStore(persistence.get()));
    EXPECT_EQ(page.storeFailure(), failure->text());
    EXPECT_EQ(page.transcript()->transcript()->rowCount(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("reading the transcript failed: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("conversation_items")));
    // A page that cannot be built at all says where it would stand that the
    // store could not be read, where the store is and what to do, as the
    // lists do; the store's own words go to the log.
    Pages::setDetailPage(
        DetailViewType::Kind::conversation, [](const DetailViewType&, WindowState&) -> QWidget* {
            throw StoreError(StoreError::Kind::Read, 11, QStringLiteral("database disk image is malformed"));
        });
    WindowState window;
    std::unique_ptr<QWidget> stand(
        Pages::makeDetailPage(DetailViewType::conversation(conversation->id()), window));
    Pages::setDetailPage(DetailViewType::Kind::conversation, {});
    auto* text = stand->findChild<QLabel*>(QStringLiteral("page.conversation.failure"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), StoreGuard::unreadableStore(persistence.get()));
    EXPECT_TRUE(text->text().contains(QDir::toNativeSeparators(storePath())));
    EXPECT_FALSE(text->text().contains(QLatin1String("malformed")));
    EXPECT_TRUE(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(
        log.contains(QStringLiteral("building a detail page failed: database disk image is malformed")));
}

TEST_F(TranscriptViewTest, NewConversationPage) {
    ConversationNewView page(main(), conversation->project()->id());
    EXPECT_EQ(child<QLabel>(&page, "conversation.title")->text(), QStringLiteral("New Conversation"));
    EXPECT_EQ(child<QLabel>(&page, "conversation.projectName")->text(), conversation->project()->name());
    EXPECT_EQ(page.findChild<ContextWindowMeterToolbarItem*>(), nullptr);
}

} // namespace

// A message of 2 MB of "[" (any agent may send one): the page shows it,
// bounded, and the window keeps answering while it does.
TEST_F(TranscriptViewTest, AHugeMessageIsShownBoundedAndTheWindowKeepsAnswering) {
    const QString huge(2 * 1000 * 1000, QLatin1Char('['));
    addReply(main(), conversation, huge);
    main().save();
    const auto page = openedPage();
    ASSERT_FALSE(HasFailure());
    auto* prose = child<ProseView>(page->transcript()->rowWidget(0), "agentMessage.prose");
    ASSERT_NE(prose, nullptr);
    // Shown as written but for the break opportunities in its long word.
    const QString shown = prose->toPlainText().remove(RichText::zeroWidthSpace);
    EXPECT_TRUE(prose->toPlainText().contains(RichText::zeroWidthSpace));
    EXPECT_EQ(shown, QString(MessageRenderCache::messageDisplayBudget, QLatin1Char('[')));
    auto* note = child<QLabel>(page->transcript()->rowWidget(0), "agentMessage.notShown");
    EXPECT_TRUE(note->isVisibleTo(page.get()));
    EXPECT_EQ(note->text(),
              MessageRenderCache::notShownLine(huge.size() - MessageRenderCache::messageDisplayBudget));
    // The store keeps the whole message.
    EXPECT_EQ(main().object<Conversation>(conversation->id())->items().front()->text().size(), huge.size());
    // Later timers fire too: nothing holds the GUI thread afterwards.
    bool again = false;
    QTimer::singleShot(0, page.get(), [&again] { again = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return again; }, 20000));
}

// A reply of many code blocks (any agent may send one) builds the first
// ones only, each within its budget, and one line says how much is not shown.
TEST_F(TranscriptViewTest, AReplyOfManyCodeBlocksShowsItsFirstBlocksBounded) {
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9");
    const QString emoji = family.repeated(20000);
    const QString marks = QStringLiteral("a") + QString(40000, QChar(0x0301));
    const int fences = 3000;
    const QString text = QStringLiteral("```\n%1\n```\n```text\n%2\n```\n").arg(emoji, marks) +
                         QStringLiteral("```\nx\n```\n").repeated(fences);
    addReply(main(), conversation, text);
    main().save();
    const auto page = openedPage();
    ASSERT_FALSE(HasFailure());
    QWidget* row = page->transcript()->rowWidget(0);

    const auto blocks = row->findChildren<CodeBlockView*>();
    ASSERT_EQ(blocks.size(), MessageRenderCache::messageBlockLimit);
    // The two long lines: their first part and how much is left out.
    for (int i : {0, 1}) {
        const QString source = i == 0 ? emoji : marks;
        const QString shown = QString(blocks[i]->shownText()).remove(TranscriptText::lineSeparator);
        EXPECT_TRUE(source.startsWith(shown)) << i;
        EXPECT_LE(TranscriptText::displayWeight(shown), RenderedCodeBlock::displayBudget) << i;
        const auto* note = blocks[i]->findChild<QLabel*>(QStringLiteral("codeBlock.notShown"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text(), MessageRenderCache::notShownLine(DisplayBudget::characterCount(source) -
                                                                 DisplayBudget::characterCount(shown)))
            << i;
        // Copy takes the whole block.
        blocks[i]->copy();
        EXPECT_EQ(QApplication::clipboard()->text(), source) << i;
    }
    EXPECT_TRUE(blocks[2]->findChild<QLabel*>(QStringLiteral("codeBlock.notShown"))->isHidden());
    // The rest of the message: the text after the blocks shown, fences and all.
    auto* notShown = child<QLabel>(row, "agentMessage.notShown");
    ASSERT_NE(notShown, nullptr);
    EXPECT_FALSE(notShown->isHidden());
    const qsizetype leftOut =
        QStringLiteral("```\nx\n```\n").repeated(fences - (MessageRenderCache::messageBlockLimit - 2)).size();
    EXPECT_EQ(notShown->text(), MessageRenderCache::notShownLine(leftOut));
    // The store keeps the whole message, and later timers fire too.
    EXPECT_EQ(main().object<Conversation>(conversation->id())->items().front()->text(), text);
    bool again = false;
    QTimer::singleShot(0, page.get(), [&again] { again = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return again; }, 20000));
}

// A reply of 4 MiB of code fences (nearly half a million blocks) arriving
// while its page is open, stored as an agent's reply is: the row builds its
// first blocks and says how many characters of the reply it leaves out; the
// store keeps the whole reply, and the page keeps none of it loaded.
TEST_F(TranscriptViewTest, AHugeReplyArrivingWhileThePageIsOpenIsShownBounded) {
    auto page = std::make_unique<ConversationView>(main(), conversation->id(), nullptr);
    page->resize(900, 600);
    page->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->transcript() != nullptr; }, 20000));
    const QString fence = QStringLiteral("```\nx\n```\n");
    const qsizetype fences = 4 * 1024 * 1024 / fence.size();
    const QString text = fence.repeated(fences);
    ConversationItemModelActor transcript(persistence);
    auto append = transcript.appendAgentMessage(conversation->id(), "{}", text, std::nullopt, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* note = child<QLabel>(page.get(), "agentMessage.notShown");
            return note && !note->isHidden();
        },
        300000));
    QWidget* row = page->transcript()->rowWidget(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChildren<CodeBlockView*>().size(), MessageRenderCache::messageBlockLimit);
    EXPECT_EQ(
        child<QLabel>(row, "agentMessage.notShown")->text(),
        MessageRenderCache::notShownLine((fences - MessageRenderCache::messageBlockLimit) * fence.size()));
    EXPECT_EQ(main().loadedCount(ConversationItem::entityInfo()), 0u);
    EXPECT_EQ(main().loadedCount(MessageBlock::entityInfo()), 0u);
    TestSupport::await(std::move(append));
    auto reader = persistence->makeContext();
    EXPECT_EQ(reader->count<MessageBlock>(), fences);
    EXPECT_EQ(
        MessageBlock::storedMessageText(*reader, page->transcript()->transcript()->identifiers().front()),
        text);
}

// A few large blocks spend the message's display budget before its block
// limit: the blocks after that are not built either.
TEST_F(TranscriptViewTest, LargeBlocksSpendTheMessagesDisplayBudget) {
    const QString code =
        QStringLiteral("```\n") + QString(20000, QLatin1Char('x')) + QStringLiteral("\n```\n");
    const QString text = code.repeated(6) + QStringLiteral("The end.");
    auto* reply = addReply(main(), conversation, text);
    main().save();
    auto* row = rowFor<AgentMessageRow>(reply);
    const int fit = int(MessageRenderCache::messageDisplayBudget / RenderedCodeBlock::displayBudget);
    EXPECT_EQ(row->findChildren<CodeBlockView*>().size(), fit);
    auto* notShown = child<QLabel>(row, "agentMessage.notShown");
    ASSERT_NE(notShown, nullptr);
    EXPECT_FALSE(notShown->isHidden());
    EXPECT_EQ(notShown->text(), MessageRenderCache::notShownLine(text.size() - fit * code.size()));
    EXPECT_EQ(row->findChildren<ProseView*>(QStringLiteral("agentMessage.prose")).size(), 0);
}

TEST(MessageRenderCacheLimits, ProseIsMarkdownUpToTheMessageBudgetAndCutAtAParagraph) {
    const QString styled = QStringLiteral("**a**");
    EXPECT_EQ(MessageRenderCache::proseRendering(styled).size(), 1);
    EXPECT_TRUE(MessageRenderCache::proseRendering(styled).front().strong);
    // Markdown however long, up to the message's budget.
    const QString plain = QStringLiteral("**a** ").repeated(MessageRenderCache::messageDisplayBudget / 6);
    const AttributedText runs = MessageRenderCache::proseRendering(plain);
    EXPECT_TRUE(runs.front().strong);
    EXPECT_EQ(MarkdownRenderer::plainText(runs), QStringLiteral("a ").repeated(plain.size() / 6));
    // Past it: cut at the end of the paragraph nearest the budget, and one
    // line says how much is not shown.
    const QString paragraph = QString(999, QLatin1Char('x')) + QStringLiteral("\n\n");
    const qsizetype whole = MessageRenderCache::messageDisplayBudget / paragraph.size();
    const QString longer = paragraph.repeated(whole + 3);
    const AttributedText bounded = MessageRenderCache::proseRendering(longer);
    ASSERT_EQ(bounded.size(), 2);
    EXPECT_EQ(bounded[0].text, paragraph.repeated(whole).chopped(2));
    EXPECT_EQ(bounded[1].text, QStringLiteral("\n\n") +
                                   MessageRenderCache::notShownLine(longer.size() - bounded[0].text.size()));
    // One paragraph longer than the budget is cut within it.
    const QString one(MessageRenderCache::messageDisplayBudget + 1234, QLatin1Char('x'));
    EXPECT_EQ(MessageRenderCache::proseRendering(one)[0].text.size(),
              MessageRenderCache::messageDisplayBudget);
}
