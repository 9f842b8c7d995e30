#include "../../support/ScriptSamples.h"
#include "../InputBarFixture.h"
#include "TestSupport.h"

#include "conversation/views/AgentPicker.h"
#include "conversation/views/BottomBar.h"
#include "conversation/views/ConversationView.h"
#include "conversation/views/EffortPicker.h"
#include "conversation/views/InputBar.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "conversation/views/ModelPicker.h"
#include "conversation/views/PickerRowDelegate.h"
#include "conversation/views/ProgressIndicator.h"
#include "conversation/views/PromptEditor.h"
#include "conversation/views/SendButton.h"
#include "shell/views/FocusIndicator.h"
#include "shell/views/TextLayoutCost.h"
#include "support/DisplayBudget.h"
#include "support/NotificationHub.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPaintEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>

#include <functional>

class InputBarTest : public InputBarFixture {
protected:
    void SetUp() override {
        InputBarFixture::SetUp();
        claude = addAgent(AgentType::claude, QStringLiteral("/opt/agents/claude"));
        opus = addModel(claude, "opus", 0, true, {"low", "xhigh"}, QStringLiteral("low"),
                        QStringLiteral("Opus"));
    }
    // A shown bar, found again by the names a user's tools would use.
    InputBar* show(InputBarState::Target target) {
        bar = std::make_unique<InputBar>(services(), target);
        bar->resize(700, 200);
        bar->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        return bar.get();
    }
    template <typename T> T* find(const char* name) { return bar->findChild<T*>(QLatin1String(name)); }
    PromptEditor* editor() { return find<PromptEditor>("conversation.input"); }
    SendButton* send() { return find<SendButton>("conversation.send"); }
    ProgressIndicator* progress() { return find<ProgressIndicator>("conversation.progress"); }

    Agent* claude = nullptr;
    AgentModel* opus = nullptr;
    std::unique_ptr<InputBar> bar;
};

TEST_F(InputBarTest, ReturnSendsShiftReturnBreaksTheLine) {
    show(InputBarState::forConversation(addConversation(claude, opus)->id()));
    PromptEditor* input = editor();
    ASSERT_TRUE(input);
    EXPECT_TRUE(QTest::qWaitFor([&] { return input->hasFocus(); }, 20000)); // focus without a click

    QTest::keyClick(input, Qt::Key_Return); // blank: nothing sent, no line break
    EXPECT_EQ(input->toPlainText(), QString());
    EXPECT_FALSE(send()->isEnabled());
    EXPECT_EQ(send()->symbol(), QStringLiteral("return"));

    QTest::keyClicks(input, QStringLiteral("one"));
    EXPECT_TRUE(send()->isEnabled());
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(input, QStringLiteral("two"));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_TRUE(runner->requests.empty());

    QTest::keyClick(input, Qt::Key_Return, Qt::AltModifier);
    ASSERT_EQ(runner->requests.size(), 1u);
    EXPECT_EQ(runner->requests.front().prompt, QStringLiteral("one\ntwo"));
    EXPECT_EQ(input->toPlainText(), QString());
}

TEST_F(InputBarTest, WhileRunningTheButtonStopsAndTheIndicatorShows) {
    show(InputBarState::forConversation(addConversation(claude, opus)->id()));
    EXPECT_FALSE(progress()->isVisible());
    QTest::keyClicks(editor(), QStringLiteral("go"));
    QTest::mouseClick(send(), Qt::LeftButton);
    ASSERT_EQ(runner->requests.size(), 1u);
    EXPECT_TRUE(progress()->isVisible());
    EXPECT_EQ(progress()->text(), QStringLiteral("Claude Code is working"));
    EXPECT_EQ(send()->symbol(), QStringLiteral("stop.fill"));
    EXPECT_TRUE(send()->isEnabled()); // empty editor, still stoppable
    EXPECT_EQ(send()->toolTip(), QStringLiteral("Stop (\u238B)"));

    QTest::keyClicks(editor(), QStringLiteral("next"));
    QTest::keyClick(editor(), Qt::Key_Return); // ignored while running
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("next"));

    QTest::keyClick(editor(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !progress()->isVisible(); }, 20000));
    EXPECT_EQ(send()->symbol(), QStringLiteral("return"));
    EXPECT_EQ(send()->toolTip(), QStringLiteral("Send (\u21B5)"));
    EXPECT_EQ(runner->requests.size(), 1u);
}

TEST_F(InputBarTest, ARefusedPromptComesBackWithACaption) {
    AgentRunnerStore unconfigured;
    bar = std::make_unique<InputBar>(InputBarState::Services{persistence, &unconfigured, &window},
                                     InputBarState::forConversation(addConversation(claude, opus)->id()));
    bar->show();
    QTest::keyClicks(editor(), QStringLiteral("hello"));
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("hello"));
    auto* caption = find<QLabel>("conversation.inputError");
    EXPECT_TRUE(caption->isVisible());
    EXPECT_FALSE(caption->text().isEmpty());
}

TEST_F(InputBarTest, RepeatedPromptsReachOnlyTheirConversationsEditor) {
    Conversation* conversation = addConversation(claude, opus);
    show(InputBarState::forConversation(conversation->id()));
    NotificationHub& hub = NotificationHub::instance();
    const PersistentIdentifier other{QStringLiteral("Conversation"), conversation->id().id + 1};
    for (const auto& [target, text] : std::vector<std::pair<PersistentIdentifier, QString>>{
             {other, QStringLiteral("elsewhere")}, {conversation->id(), QStringLiteral(" \n ")}}) {
        Q_EMIT hub.repeatUserMessage(target, text);
        EXPECT_EQ(editor()->toPlainText(), QString());
    }
    Q_EMIT hub.repeatUserMessage(conversation->id(), QStringLiteral("again\n\n"));
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("again\n\n"));
    EXPECT_TRUE(runner->requests.empty());

    Q_EMIT hub.blurConversationInput();
    EXPECT_FALSE(editor()->hasFocus());
    Q_EMIT hub.focusConversationInput();
    EXPECT_TRUE(editor()->hasFocus());
}

// A pasted note in any script is ordinary text: in paragraphs it is never
// held, in one line only where this machine's measure says laying it out
// again would cost a key a frame; what is typed before and after it stays,
// undo takes back the last step, and Return sends all of it in order.
TEST_F(InputBarTest, APastedNoteInAnyScriptIsEditedAroundAndSentWhole) {
    show(InputBarState::forConversation(addConversation(claude, opus)->id()));
    PromptEditor* input = editor();
    for (const ScriptSamples::Sample& sample : ScriptSamples::sentences())
        for (const bool paragraphs : {true, false}) {
            SCOPED_TRACE(paragraphs ? "in paragraphs" : "in one line");
            runner->requests.clear();
            const qsizetype bytes = ScriptSamples::replyBytes(sample);
            const QString note = paragraphs
                                     ? QStringList(15, ScriptSamples::repeatedTo(sample.sentence, bytes / 15))
                                           .join(QStringLiteral("\n\n"))
                                     : ScriptSamples::repeatedTo(sample.sentence, bytes);
            QTest::keyClicks(input, QStringLiteral("Please review: "));
            QApplication::clipboard()->setText(note);
            QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
            const bool cheap =
                paragraphs || TextLayoutCost::lineLayoutMs(QStringLiteral("Please review: ") + note) <
                                  PromptEditor::keystrokeLayoutMs / 2;
            if (cheap) {
                EXPECT_FALSE(input->isHoldingText()) << sample.name;
            }
            QTest::keyClicks(input, QStringLiteral(" thanks"));
            QTest::keyClick(input, Qt::Key_Home, Qt::ControlModifier);
            QTest::keyClicks(input, QStringLiteral("Hi. "));
            const QString whole = QStringLiteral("Hi. Please review: ") + note + QStringLiteral(" thanks");
            EXPECT_EQ(input->message(), whole) << sample.name;
            QTest::keyClick(input, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(input->message(), QStringLiteral("Please review: ") + note + QStringLiteral(" thanks"))
                << sample.name;
            QTest::keyClick(input, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_EQ(input->message(), whole) << sample.name;

            QTest::keyClick(input, Qt::Key_Return);
            ASSERT_EQ(runner->requests.size(), 1u) << sample.name;
            EXPECT_EQ(runner->requests.front().prompt, whole) << sample.name;
            runner->release();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !progress()->isVisible(); }, 20000));
        }
}

// A pasted megabyte that editing would freeze the window on (of emoji
// sequences, of one mark stack, one line of plain text) is held whole: a
// caption in its place says its size, the caret steps over it, what is typed
// before and after it stays, and the prompt sent is all of it in order.
// Backspace removes it whole, undo brings it back. A prompt of that size
// repeated is held the same way.
TEST_F(InputBarTest, ALargePasteIsHeldWholeAndTextAroundItIsKept) {
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                             "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");
    Conversation* conversation = addConversation(claude, opus);
    show(InputBarState::forConversation(conversation->id()));
    PromptEditor* input = editor();
    for (const QString& pasted :
         {family.repeated(1024 * 1024 / family.size()) + QStringLiteral("\nthe end"),
          QStringLiteral("a") + QString(1024 * 1024, QChar(0x0301)),
          QStringLiteral("0123456789abcdef").repeated(64 * 1024) + QStringLiteral("!")}) {
        runner->requests.clear();
        QTest::keyClicks(input, QStringLiteral("look: "));
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(input->isHoldingText());
        EXPECT_EQ(input->message(), QStringLiteral("look: ") + pasted);
        EXPECT_EQ(input->toPlainText(), QStringLiteral("look: ") + PromptEditor::heldCaption(pasted));
        EXPECT_TRUE(input->toPlainText().contains(
            QLocale(QLocale::English).toString(qint64(DisplayBudget::characterCount(pasted)))));
        QTest::keyClicks(input, QStringLiteral(" thanks"));
        // The caret steps over the caption as one character.
        QTest::keyClick(input, Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(input, Qt::Key_Right);
        EXPECT_EQ(input->textCursor().position(), 6 + PromptEditor::heldCaption(pasted).size());
        QTest::keyClick(input, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(input, QStringLiteral("Hi, "));
        const QString whole = QStringLiteral("Hi, look: ") + pasted + QStringLiteral(" thanks");
        EXPECT_EQ(input->message(), whole);
        EXPECT_LE(DisplayBudget::displayWeight(input->toPlainText()), DisplayBudget::limit);
        // Copying the caption copies what it holds.
        input->selectAll();
        QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), whole);
        input->moveCursor(QTextCursor::End);

        QTest::keyClick(input, Qt::Key_Return);
        ASSERT_EQ(runner->requests.size(), 1u);
        EXPECT_EQ(runner->requests.front().prompt, whole);
        EXPECT_FALSE(input->isHoldingText());
        EXPECT_EQ(input->toPlainText(), QString());
        runner->release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !progress()->isVisible(); }, 20000));

        // Backspace removes the caption whole, undo brings it back, redo removes it again.
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(input->isHoldingText());
        QTest::keyClick(input, Qt::Key_Backspace);
        EXPECT_FALSE(input->isHoldingText());
        EXPECT_EQ(input->message(), QString());
        QTest::keyClick(input, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(input->message(), pasted);
        QTest::keyClick(input, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(input->message(), QString());
        QTest::keyClicks(input, QStringLiteral("hi"));
        EXPECT_EQ(input->toPlainText(), QStringLiteral("hi"));
        input->clear();
    }

    const QString prompt = family.repeated(100000);
    Q_EMIT NotificationHub::instance().repeatUserMessage(conversation->id(), prompt);
    EXPECT_TRUE(input->isHoldingText());
    EXPECT_EQ(input->message(), prompt);
    QTest::keyClicks(input, QStringLiteral(" again"));
    EXPECT_EQ(input->message(), prompt + QStringLiteral(" again"));
    Q_EMIT NotificationHub::instance().repeatUserMessage(conversation->id(), QStringLiteral("small"));
    EXPECT_FALSE(input->isHoldingText());
    EXPECT_EQ(input->toPlainText(), QStringLiteral("small"));
}

// What is typed against a held text's caption is the prompt's own text, drawn
// as what is typed before it, never in the caption's grey italic: after a
// paste, after the caret comes back to the caption's end by the keys or a
// click or is put at the end where it already was, after undo brings the
// caption back, after a repeated prompt is held, and typed by the keys or
// through an input method (as CJK input, dead keys and input-method
// frameworks deliver text).
TEST_F(InputBarTest, TextTypedAgainstACaptionIsDrawnAsThePromptsOwn) {
    Conversation* conversation = addConversation(claude, opus);
    show(InputBarState::forConversation(conversation->id()));
    PromptEditor* input = editor();
    const QString held = QStringLiteral("0123456789abcdef").repeated(64 * 1024);
    // The darkest ink between two caret positions on one line.
    const auto ink = [&](int from, int to) {
        QTextCursor start = input->textCursor(), end = input->textCursor();
        start.setPosition(from);
        end.setPosition(to);
        input->setTextCursor(end); // shown in the viewport
        const QRect a = input->cursorRect(start), b = input->cursorRect(end);
        EXPECT_EQ(a.top(), b.top()) << "on one line";
        const QImage image = input->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        int darkest = 255;
        for (int y = int(a.top() * ratio); y < int(a.bottom() * ratio); ++y)
            for (int x = int((a.left() + 2) * ratio); x < int((b.left() - 1) * ratio); ++x)
                if (image.rect().contains(x, y))
                    darkest = std::min(darkest, qGray(image.pixel(x, y)));
        return darkest;
    };
    // Three letters, each committed by an input method as it composes them.
    const auto commit = [&](const QString& text) {
        for (const QChar letter : text) {
            QInputMethodEvent composed;
            composed.setCommitString(QString(letter));
            QApplication::sendEvent(input, &composed);
        }
    };
    const auto paste = [&] {
        QApplication::clipboard()->setText(held);
        QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    };
    const struct {
        const char* name;
        std::function<void()> hold; // leaves the caret after the caption
        bool inputMethod = false;
    } ways[] = {
        {"pasted, typed through an input method", paste, true},
        {"pasted", paste},
        {"pasted, then the caret back by the keys",
         [&] {
             QApplication::clipboard()->setText(held);
             QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
             QTest::keyClick(input, Qt::Key_Home);
             QTest::keyClick(input, Qt::Key_End);
         }},
        {"pasted, then End where the caret already is",
         [&] {
             paste();
             QTest::keyClick(input, Qt::Key_End);
         }},
        {"pasted, then the caret over it by the arrows",
         [&] {
             paste();
             QTest::keyClick(input, Qt::Key_Left);
             QTest::keyClick(input, Qt::Key_Right);
         }},
        {"pasted, then the caret to its start and to the end by the keys",
         [&] {
             paste();
             QTest::keyClick(input, Qt::Key_Left);
             QTest::keyClick(input, Qt::Key_End);
         }},
        {"pasted, then the caret to the prompt's start and end by the keys",
         [&] {
             paste();
             QTest::keyClick(input, Qt::Key_Home, Qt::ControlModifier);
             QTest::keyClick(input, Qt::Key_End, Qt::ControlModifier);
         }},
        {"pasted, then a click after it",
         [&] {
             QApplication::clipboard()->setText(held);
             QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
             QTest::keyClick(input, Qt::Key_Home);
             QTextCursor end(input->document());
             end.movePosition(QTextCursor::End);
             const QPoint after = input->cursorRect(end).center() + QPoint(20, 0);
             QTest::mouseClick(input->viewport(), Qt::LeftButton, {}, after);
         }},
        {"pasted, erased and brought back by undo",
         [&] {
             QApplication::clipboard()->setText(held);
             QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
             QTest::keyClick(input, Qt::Key_Backspace);
             QTest::keyClick(input, Qt::Key_Z, Qt::ControlModifier);
             input->moveCursor(QTextCursor::End);
         }},
        {"repeated",
         [&] {
             Q_EMIT NotificationHub::instance().repeatUserMessage(conversation->id(), held);
             input->moveCursor(QTextCursor::End);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        input->clear();
        way.hold();
        ASSERT_TRUE(input->isHoldingText());
        const int captionEnd = input->textCursor().position();
        ASSERT_EQ(captionEnd, input->document()->characterCount() - 1);
        const auto type = [&](const QString& text) {
            if (way.inputMethod)
                commit(text);
            else
                QTest::keyClicks(input, text);
        };
        type(QStringLiteral("WWW"));
        for (int at = captionEnd + 1; at <= captionEnd + 3; ++at) {
            QTextCursor typed(input->document());
            typed.setPosition(at);
            EXPECT_FALSE(typed.charFormat().fontItalic()) << "typed letter " << at - captionEnd;
        }
        // And before it.
        QTest::keyClick(input, Qt::Key_Home, Qt::ControlModifier);
        type(QStringLiteral("WWW "));
        EXPECT_EQ(input->message(), QStringLiteral("WWW ") + held + QStringLiteral("WWW"));
        const int typed = ink(captionEnd + 4, captionEnd + 7);
        const int before = ink(0, 3);
        const int caption = ink(captionEnd - 4, captionEnd + 3);
        EXPECT_LT(before, caption - 40) << "the caption is drawn lighter than the text";
        EXPECT_LE(std::abs(typed - before), 20) << "typed " << typed << ", before " << before;
    }
}

// Home and End take a caption as one piece of its line, however it wraps:
// after a held paste and words typed after it, Home then End put the caret
// at the line's end, so what is typed next follows what was typed last, and
// End then Home put it at the line's start; with Shift too, neither end of
// the selection lands inside the caption.
TEST_F(InputBarTest, HomeAndEndStepOverACaptionWhereverItWraps) {
    show(InputBarState::forConversation(addConversation(claude, opus)->id()));
    PromptEditor* input = editor();
    const QString held = QStringLiteral("0123456789abcdef").repeated(64 * 1024);
    const QString caption = PromptEditor::heldCaption(held);
    const auto inCaption = [&] {
        const qsizetype start = input->toPlainText().indexOf(caption), end = start + caption.size();
        const QTextCursor cursor = input->textCursor();
        return (cursor.position() > start && cursor.position() < end) ||
               (cursor.anchor() > start && cursor.anchor() < end);
    };
    for (const int width : {420, 700}) {
        SCOPED_TRACE(width);
        bar->resize(width, 200);
        input->clear();
        QTest::keyClicks(input, QStringLiteral("see "));
        QApplication::clipboard()->setText(held);
        QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(input->isHoldingText());
        QTest::keyClicks(input, QStringLiteral(" and this"));
        QTest::keyClick(input, Qt::Key_Home);
        EXPECT_FALSE(inCaption());
        QTest::keyClick(input, Qt::Key_End);
        EXPECT_FALSE(inCaption());
        QTest::keyClicks(input, QStringLiteral(" too"));
        QTest::keyClick(input, Qt::Key_End);
        QTest::keyClick(input, Qt::Key_Home);
        EXPECT_FALSE(inCaption());
        QTest::keyClicks(input, QStringLiteral("Please "));
        EXPECT_EQ(input->message(), QStringLiteral("Please see ") + held + QStringLiteral(" and this too"));
        for (const Qt::Key key : {Qt::Key_Home, Qt::Key_End, Qt::Key_Home}) {
            QTest::keyClick(input, key, Qt::ShiftModifier);
            EXPECT_FALSE(inCaption()) << (key == Qt::Key_Home ? "Shift+Home" : "Shift+End");
        }
    }
}

// A long line of several scripts wraps within the prompt, inside words where
// it must: the prompt never scrolls sideways, and the text stays whole.
TEST_F(InputBarTest, ALongLineWrapsWithoutScrollingSideways) {
    show(InputBarState::forConversation(addConversation(claude, opus)->id()));
    PromptEditor* input = editor();
    QString line;
    for (const ScriptSamples::Sample& sample : ScriptSamples::sentences())
        line += sample.sentence.trimmed();
    line = line.repeated(4) + QStringLiteral("0123456789abcdef").repeated(100);
    QApplication::clipboard()->setText(line);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(input, QStringLiteral(" end"));
    EXPECT_EQ(input->message(), line + QStringLiteral(" end"));
    EXPECT_EQ(input->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(input->horizontalScrollBar()->maximum(), 0);
}

// Focus Input (its shortcut, the palette's row, the git changes closing)
// leaves the caret and the focus ring on the editor, wherever the focus was,
// the editor itself included (focused without the ring when it was shown).
TEST_F(InputBarTest, FocusInputShowsTheRingWhereverTheFocusWas) {
    FocusIndicator::install();
    show(InputBarState::forConversation(addConversation(claude, opus)->id()));
    bar->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(bar.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor()->hasFocus(); }, 20000)); // taken once shown
    auto* picker = find<QWidget>("conversation.modelPicker");
    const std::vector<std::pair<const char*, std::function<void()>>> before = {
        {"the editor, by a click", [&] { editor()->setFocus(Qt::MouseFocusReason); }},
        {"the editor, when shown", [&] { editor()->setFocus(Qt::OtherFocusReason); }},
        {"a picker", [&] { picker->setFocus(Qt::MouseFocusReason); }},
        {"nothing", [] {}},
    };
    for (const auto& [where, focus] : before) {
        SCOPED_TRACE(where);
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        focus();
        ASSERT_EQ(FocusIndicator::ringedWidget(), nullptr);
        Q_EMIT NotificationHub::instance().focusConversationInput();
        EXPECT_TRUE(QTest::qWaitFor([&] { return FocusIndicator::ringedWidget() == editor(); }, 20000));
        EXPECT_TRUE(editor()->hasFocus());
    }
}

TEST_F(InputBarTest, IndicatorTexts) {
    ProgressIndicator indicator;
    indicator.update(std::nullopt, std::nullopt);
    EXPECT_EQ(indicator.text(), QStringLiteral("Working"));
    EXPECT_FALSE(
        indicator.findChild<QLabel*>(QStringLiteral("conversation.progress.timer"))->isVisibleTo(&indicator));
    indicator.update(QStringLiteral("Pi"), QDateTime::currentDateTimeUtc());
    EXPECT_EQ(indicator.text(), QStringLiteral("Pi is working"));
    EXPECT_TRUE(
        indicator.findChild<QLabel*>(QStringLiteral("conversation.progress.timer"))->isVisibleTo(&indicator));
    EXPECT_EQ(ProgressIndicator::elapsedText(7), QStringLiteral("0:07"));
    EXPECT_EQ(ProgressIndicator::elapsedText(3723), QStringLiteral("1:02:03"));
}

// While only the working clock changes, the indicator repaints its dot and
// its time once a second, as the time's text changes, and nothing else.
TEST_F(InputBarTest, TheIndicatorRepaintsOnlyItsDotAndTimeAsTheTimeChanges) {
    QWidget window;
    auto* indicator = new ProgressIndicator(&window);
    auto* beside = new QLabel(QStringLiteral("the prompt"), &window);
    beside->move(0, 40);
    window.resize(400, 80);
    indicator->update(QStringLiteral("Pi"), QDateTime::currentDateTimeUtc().addMSecs(-400));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* time = indicator->findChild<QLabel*>(QStringLiteral("conversation.progress.timer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return time->text() == QStringLiteral("0:01"); }, 5000));
    // Where the window is painted, in its own coordinates, and how often the time is.
    struct Paints : QObject {
        QWidget* window = nullptr;
        QLabel* time = nullptr;
        QList<QRect> painted;
        int times = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::Paint && widget && widget->window() == window) {
                for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                    painted << QRect(widget->mapTo(window, rect.topLeft()), rect.size());
                times += widget == time ? 1 : 0;
            }
            return false;
        }
    } paints;
    paints.window = &window;
    paints.time = time;
    qApp->installEventFilter(&paints);
    const auto removed = qScopeGuard([&] { qApp->removeEventFilter(&paints); });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return time->text() == QStringLiteral("0:03") && paints.times >= 2; }, 5000));
    EXPECT_EQ(paints.times, 2);
    const QWidget* dot = indicator->findChild<QWidget*>(QStringLiteral("conversation.progress.dot"));
    ASSERT_NE(dot, nullptr);
    const QRect dotBox(dot->mapTo(&window, QPoint()), dot->size());
    const QRect timeBox(time->mapTo(&window, QPoint()), time->size());
    for (const QRect& rect : std::as_const(paints.painted))
        EXPECT_TRUE(dotBox.contains(rect) || timeBox.contains(rect))
            << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

// ---- Pickers ----

TEST_F(InputBarTest, TheAgentCanBeChosenOnlyBeforeTheConversationExists) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Agent* newer = addAgent(AgentType::pi, QStringLiteral("/opt/agents/pi"), true, 0, now.addSecs(60));
    addAgent(AgentType::zorvan, Agent::builtInPath, true, 1);
    addAgent(AgentType::codex, QStringLiteral("/opt/agents/codex"), false, 0);
    addModel(newer, "pi-model", 0, true, {}, std::nullopt, QStringLiteral("pi-model"));

    show(InputBarState::forProject(project->id()));
    auto* agentButton = find<AgentPicker>("conversation.agentPicker");
    EXPECT_EQ(agentButton->text(), QStringLiteral("Select an agent"));
    EXPECT_FALSE(find<ModelPicker>("conversation.modelPicker")->isVisible());

    agentButton->click();
    InputBarPickerSheet* sheet = agentButton->sheet();
    ASSERT_TRUE(sheet);
    QStringList offered;
    for (const InputBarPickerRow& row : sheet->list().rows())
        offered << row.title;
    // Same order: the older first; disabled agents are left out; every known kind is offered.
    EXPECT_EQ(offered, (QStringList{"Claude Code", "Pi", "Zorvan"}));
    // Agents' images are bundled: drawn even without an icon theme.
    auto* rowList = sheet->findChild<QListWidget*>(QStringLiteral("picker.rows"));
    ASSERT_EQ(rowList->count(), 3);
    for (int i = 0; i < rowList->count(); ++i)
        EXPECT_FALSE(rowList->item(i)->icon().isNull()) << i;
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("picker.selectedTitle"))->text(),
              QStringLiteral("Not selected"));
    EXPECT_FALSE(sheet->findChild<QPushButton*>(QStringLiteral("picker.done"))->isEnabled());
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    QTest::keyClick(sheet, Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !agentButton->sheet(); }, 20000));
    EXPECT_EQ(agentButton->text(), QStringLiteral("Pi"));
    EXPECT_FALSE(agentButton->icon().isNull());
    auto* modelButton = find<ModelPicker>("conversation.modelPicker");
    EXPECT_TRUE(modelButton->isVisible());
    EXPECT_EQ(modelButton->text(), QStringLiteral("pi-model"));
    EXPECT_FALSE(find<EffortPicker>("conversation.effortPicker")->isVisible()); // no efforts

    bar.reset();
    show(InputBarState::forConversation(addConversation(claude, opus)->id()));
    auto* fixed = find<AgentPicker>("conversation.agentPicker");
    EXPECT_FALSE(fixed->isEnabled());
    QTest::keyClick(editor(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(fixed->sheet());
}

TEST_F(InputBarTest, ModelAndEffortSheetsDescribeTheirRows) {
    addModel(claude, "sonnet-4", 1, true, {}, std::nullopt, QStringLiteral("sonnet-4"));
    show(InputBarState::forConversation(addConversation(claude, opus)->id()));
    auto* modelButton = find<ModelPicker>("conversation.modelPicker");
    modelButton->present();
    const auto& models = modelButton->sheet()->list().rows();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].subtitle, QStringLiteral("opus"));
    EXPECT_EQ(models[1].subtitle, std::nullopt); // the name is the slug
    modelButton->sheet()->reject();

    auto* effortButton = find<EffortPicker>("conversation.effortPicker");
    EXPECT_EQ(effortButton->text(), QStringLiteral("Low"));
    QTest::keyClick(editor(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    InputBarPickerSheet* sheet = effortButton->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->list().rows()[0].subtitle, QStringLiteral("Default"));
    EXPECT_EQ(sheet->list().rows()[1].title, QStringLiteral("Extra High"));
    EXPECT_FALSE(sheet->findChild<QPushButton*>(QStringLiteral("picker.settings")));
    auto* list = sheet->findChild<QListWidget*>(QStringLiteral("picker.rows"));
    QTest::keyClick(list, Qt::Key_J);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("picker.done")), Qt::LeftButton);
    EXPECT_EQ(effortButton->text(), QStringLiteral("Extra High"));
    EXPECT_EQ(bar->state().effort(), QStringLiteral("xhigh"));
}

TEST_F(InputBarTest, SheetSearchEmptyStateAndSettings) {
    int settingsOpened = 0;
    QStringList applied;
    InputBarPickerSheet empty(
        QStringLiteral("Agent"), QStringLiteral("Search an agent"), {}, std::nullopt,
        {QStringLiteral("No agents yet"), QStringLiteral("terminal"), QStringLiteral("Add one.")},
        [&] { ++settingsOpened; }, [&](const QString& id) { applied << id; });
    empty.show();
    EXPECT_TRUE(empty.findChild<QWidget*>(QStringLiteral("picker.empty"))->isVisible());
    EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("picker.empty.title"))->text(),
              QStringLiteral("No agents yet"));
    QTest::mouseClick(empty.findChild<QPushButton*>(QStringLiteral("picker.empty.openSettings")),
                      Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_FALSE(empty.isVisible());

    std::vector<InputBarPickerRow> rows;
    for (int i = 1; i <= 6; ++i)
        rows.push_back({QStringLiteral("id%1").arg(i), QStringLiteral("Row %1").arg(i), std::nullopt, {}});
    InputBarPickerSheet sheet(QStringLiteral("Model"), QStringLiteral("Search a model"), rows,
                              QStringLiteral("id1"), {}, nullptr, [&](const QString& id) { applied << id; });
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    auto* list = sheet.findChild<QListWidget*>(QStringLiteral("picker.rows"));
    QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("picker.search")), QStringLiteral("row 5"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->data(PickerRowDelegate::ShortcutRole).toString(), QStringLiteral("Ctrl+5"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_TRUE(applied.isEmpty()); // a click only highlights
    QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("picker.search")), QStringLiteral("x"));
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("picker.noResults"))->isVisible());
    QTest::keyClick(&sheet, Qt::Key_3, Qt::ControlModifier); // hidden rows still commit
    EXPECT_EQ(applied, QStringList{QStringLiteral("id3")});
    EXPECT_FALSE(sheet.isVisible());
}

// With nothing chosen yet, the first row is as choosable as the others: the
// list's focus makes it current without highlighting it, and a click on it, or
// Down from the list, highlights it, enables Done and Return commits it.
TEST_F(InputBarTest, TheFirstRowOfASheetWithNothingChosenCanBeChosen) {
    for (const int count : {1, 3})
        for (const bool byMouse : {true, false}) {
            std::vector<InputBarPickerRow> rows;
            for (int i = 1; i <= count; ++i)
                rows.push_back(
                    {QStringLiteral("id%1").arg(i), QStringLiteral("Row %1").arg(i), std::nullopt, {}});
            QStringList applied;
            InputBarPickerSheet sheet(QStringLiteral("Agent"), QStringLiteral("Search an agent"), rows,
                                      std::nullopt, {}, nullptr, [&](const QString& id) { applied << id; });
            sheet.show();
            sheet.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
            auto* list = sheet.findChild<QListWidget*>(QStringLiteral("picker.rows"));
            auto* done = sheet.findChild<QPushButton*>(QStringLiteral("picker.done"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 20000));
            EXPECT_FALSE(done->isEnabled());
            if (byMouse)
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualItemRect(list->item(0)).center());
            else
                QTest::keyClick(list, Qt::Key_Down);
            EXPECT_TRUE(done->isEnabled()) << count << " rows, by mouse " << byMouse;
            EXPECT_TRUE(applied.isEmpty()); // a highlight commits nothing
            QTest::keyClick(list, Qt::Key_Return);
            EXPECT_EQ(applied, QStringList{QStringLiteral("id1")}) << count << " rows, by mouse " << byMouse;
        }
}

TEST_F(InputBarTest, APickerSheetShowsAllItsRowsUpToItsMaximumHeight) {
    for (const bool subtitles : {false, true})
        for (const int count : {1, 4, 8, 20}) {
            std::vector<InputBarPickerRow> rows;
            for (int i = 1; i <= count; ++i)
                rows.push_back({QStringLiteral("id%1").arg(i), QStringLiteral("Row %1").arg(i),
                                subtitles ? std::optional(QStringLiteral("slug-%1").arg(i)) : std::nullopt,
                                InputBarPickerIcon::symbol(QStringLiteral("cpu"))});
            InputBarPickerSheet sheet(QStringLiteral("Model"), QStringLiteral("Search a model"), rows,
                                      std::nullopt, {}, nullptr, [](const QString&) {});
            sheet.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
            auto* list = sheet.findChild<QListWidget*>(QStringLiteral("picker.rows"));
            const QRect last = list->visualItemRect(list->item(count - 1));
            if (sheet.height() < sheet.maximumHeight())
                EXPECT_LE(last.bottom(), list->viewport()->height())
                    << count << " rows, subtitles " << subtitles;
            else
                EXPECT_GE(count, 8); // only a long list reaches the maximum, and then scrolls
            EXPECT_GE(sheet.height(), 200);
            EXPECT_LE(sheet.height(), 520);
        }
}

// Every control of a conversation's page that Tab reaches shows the focus
// ring when it gets the focus by the keyboard, in a colour that stands out
// 3:1 against what it lies on, and not when a click gave it the focus; Tab
// goes from the editor through the pickers to the send button.
TEST_F(InputBarTest, EveryControlOfThePageShowsTheFocusRingAndTabReadsInOrder) {
    FocusIndicator::install();
    Conversation* conversation = addConversation(claude, opus, QStringLiteral("low"));
    ConversationView page(persistence->mainContext(), conversation->id(), &window);
    page.setInputBar(new InputBar(services(), InputBarState::forConversation(conversation->id())));
    page.resize(900, 600);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    auto* editor = page.findChild<PromptEditor*>(QStringLiteral("conversation.input"));
    ASSERT_NE(editor, nullptr);
    editor->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(editor, QStringLiteral("hello"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.transcript() != nullptr; }, 20000));

    // The reading order of the input bar, then every other control Tab reaches.
    QList<QWidget*> controls;
    for (const char* name : {"conversation.input", "conversation.agentPicker", "conversation.modelPicker",
                             "conversation.effortPicker", "conversation.send"}) {
        auto* control = page.findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(control, nullptr) << name;
        if (control->isVisible() && control->isEnabled())
            controls << control;
    }
    const QList<QWidget*> inputBar = controls;
    for (QWidget* control : page.findChildren<QWidget*>()) {
        if (control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus) &&
            !controls.contains(control))
            controls << control;
    }
    EXPECT_GE(inputBar.size(), 4); // editor, model, effort, send (the agent is fixed here)

    for (QWidget* control : controls) {
        const std::string name =
            (control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                             : control->objectName())
                .toStdString();
        SCOPED_TRACE(name);
        control->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, 20000));
        EXPECT_EQ(FocusIndicator::ringedWidget(), nullptr);
        const QImage clicked = control->grab().toImage();

        control->clearFocus();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return FocusIndicator::ringedWidget() == control; }, 20000));
        const QImage keyboard = control->grab().toImage();
        EXPECT_NE(keyboard, clicked);
        const QColor ring = FocusIndicator::color(control);
        EXPECT_GE(FocusIndicator::contrast(ring, FocusIndicator::background(control)), 3.0);
        // The ring runs along the top edge (inside an accent fill, two pixels
        // in): its middle is drawn in the ring's colour.
        const int row = control->property(FocusIndicator::onAccentProperty).toBool() ? 3 : 1;
        const QColor top = keyboard.pixelColor(keyboard.width() / 2, row * int(keyboard.devicePixelRatio()));
        EXPECT_LE(std::abs(top.red() - ring.red()) + std::abs(top.green() - ring.green()) +
                      std::abs(top.blue() - ring.blue()),
                  24)
            << top.name().toStdString() << " " << ring.name().toStdString();
    }

    // Tab from the editor: the pickers left to right, then the send button.
    editor->setFocus(Qt::TabFocusReason);
    for (qsizetype i = 1; i < inputBar.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), inputBar[i]) << inputBar[i]->objectName().toStdString();
    }

    // Focus Input (its shortcut, the menu, the palette) moves the focus from
    // wherever a click left it, and the ring shows where it went.
    inputBar.last()->clearFocus();
    inputBar.last()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FocusIndicator::ringedWidget() == nullptr; }, 20000));
    Q_EMIT NotificationHub::instance().focusConversationInput();
    ASSERT_TRUE(QTest::qWaitFor([&] { return FocusIndicator::ringedWidget() == editor; }, 20000));
}

// A picker given the room its text takes shows the whole text, whatever the
// fraction of a pixel its font's advance adds; one given less ends in "…".
TEST_F(InputBarTest, APickerElidesOnlyWhereItLacksRoom) {
    show(InputBarState::forProject(project->id()));
    auto* agentButton = find<AgentPicker>("conversation.agentPicker");
    ASSERT_NE(agentButton, nullptr);
    // The button's middle band up to its text's end, painted at `width`.
    const auto band = [&](int width, int upTo) {
        agentButton->resize(width, agentButton->height());
        const QImage image = agentButton->grab().toImage();
        return image.copy(0, image.height() / 2 - 4, upTo, 8);
    };
    for (const int barWidth : {1200, 700}) {
        bar->resize(barWidth, 200);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return bar->width() == barWidth && agentButton->width() == agentButton->sizeHint().width();
            },
            20000));
        const int shown = agentButton->width();
        EXPECT_TRUE(band(shown, shown - 10) == band(shown + 200, shown - 10)) << barWidth;
    }
    // Narrower than its text: the end differs from the whole text's.
    const int narrow = agentButton->minimumSizeHint().width() + 10;
    EXPECT_FALSE(band(narrow, narrow - 10) == band(narrow + 300, narrow - 10));
}
