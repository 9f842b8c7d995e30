/*
 * Shows the stages of a connection test but does not run one. A click emits requested(); the owner
 * runs the test and reports back through showState(), which sets the button, spinner, icon and
 * text together. holdSuccess() is a separate pause the owner can await before it shows a success.
 */
#include "settings/views/SettingsConnectionTest.h"

#include "settings/views/SettingsSection.h"
#include "shell/views/Legible.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <QCoro/QCoroTimer>

SettingsConnectionTest::SettingsConnectionTest(const QString& namePrefix, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(QStringLiteral("Test Connection"));
    m_button->setObjectName(namePrefix + QStringLiteral(".test"));
    m_button->setFlat(true);
    m_button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
    connect(m_button, &QPushButton::clicked, this, &SettingsConnectionTest::requested);
    row->addWidget(m_button, 1);
    m_spinner = SettingsSection::busyIndicator(namePrefix + QStringLiteral(".test.progress"));
    row->addWidget(m_spinner);
    m_icon = new QLabel;
    m_icon->setObjectName(namePrefix + QStringLiteral(".test.icon"));
    row->addWidget(m_icon);
    m_text = new QLabel;
    m_text->setObjectName(namePrefix + QStringLiteral(".test.result"));
    // The outcome can hold text from outside, which must appear literally and not be read as rich
    // text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(360);
    Typography::apply(m_text, Typography::callout);
    row->addWidget(m_text);
    showState(State::idle);
}

void SettingsConnectionTest::showState(State state, const QString& text) {
    m_state = state;
    // Disabled while running, so a second click cannot request another test on top of the first.
    m_button->setEnabled(state != State::running);
    m_spinner->setVisible(state == State::running);
    // In the other two states the old outcome stays in the labels, only hidden, and the next
    // result overwrites it.
    const bool result = state == State::success || state == State::failure;
    m_icon->setVisible(result);
    m_text->setVisible(result);
    if (!result)
        return;
    // The error colour is derived from the window colour behind the text so it stays readable on
    // it.
    const QColor colour = state == State::success
                              ? QColor(0x28, 0xa7, 0x45)
                              : Legible::errorText(m_text->palette().color(QPalette::Window));
    const QString symbol = state == State::success ? QStringLiteral("checkmark.circle.fill")
                                                   : QStringLiteral("exclamationmark.triangle.fill");
    m_icon->setPixmap(SymbolIcon::icon(symbol).pixmap(14, 14));
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_text->setPalette(palette);
    // At most three lines of a long failure.
    const QFontMetrics metrics(m_text->font());
    // With a line spacing of 16 pixels, the label grows to 48 at most.
    m_text->setMaximumHeight(metrics.lineSpacing() * 3);
    m_text->setText(text);
}

// Static and free of the row's members, so the row may be destroyed during the pause. The timer
// lives in the coroutine's frame and lasts until the wait ends.
QCoro::Task<> SettingsConnectionTest::holdSuccess() {
    QTimer pause;
    pause.setTimerType(Qt::PreciseTimer);
    pause.setSingleShot(true);
    pause.start(1000);
    auto paused = qCoro(pause).waitForTimeout();
    co_await paused;
}
