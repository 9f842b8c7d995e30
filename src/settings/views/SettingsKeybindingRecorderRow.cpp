/*
 * Shows one action's title, shortcut and reset button, and reports clicks without acting on them.
 * Both buttons are wired straight to the row's signals; the row changes its look only when its
 * owner calls setShortcut, setRecording or setCustomized. The shortcut text is kept apart from
 * what the button reads, so the recording prompt can replace it and give way to it again. The
 * button paints itself, and its size hint follows its current text.
 */
#include "settings/views/SettingsKeybindingRecorderRow.h"

#include "settings/views/SettingsRow.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

// The shortcut as a flat label on a soft rounded plate, which is stronger
// while recording. At least 64 pixels wide, so short shortcuts line up.
class ShortcutButton : public QAbstractButton {
public:
    // Strong focus lets the button be reached with Tab as well as by click, which is why
    // focusInEvent tells the two apart.
    ShortcutButton() {
        setObjectName(QStringLiteral("keybindingRow.shortcut"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    void setRecording(bool recording) {
        m_recording = recording;
        update();
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The 16 and 6 are the text margins of paintEvent, 8 at each side and 3 above and below. A
        // text 40 pixels wide gives 56 and is raised to 64; one of 70 gives 86.
        return {std::max(64, metrics.horizontalAdvance(text()) + 16), metrics.height() + 6};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::WindowText);
        QColor plate = ink;
        // The plate is the text colour at low opacity, 0.1 while recording and 0.06 otherwise, so
        // it follows light and dark palettes.
        plate.setAlphaF(0.1f * (m_recording ? 1.0f : 0.6f));
        QPainterPath shape;
        // The half-pixel inset puts the one-pixel focus ring on pixel centres and keeps it inside
        // the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(shape, plate);
        // The keyboard flag is not cleared when focus leaves, so hasFocus has to be tested with
        // it.
        if (hasFocus() && m_keyboardFocus) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
            painter.drawPath(shape);
        }
        painter.setPen(m_recording ? SettingsRow::secondaryColor(palette()) : ink);
        painter.drawText(rect().adjusted(8, 3, -8, -3), Qt::AlignCenter, text());
    }

    // The focus ring only for focus that came from the keyboard: after a
    // click it would read as a recording still running.
    void focusInEvent(QFocusEvent* event) override {
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

private:
    bool m_recording = false;
    bool m_keyboardFocus = false;
};

} // namespace

SettingsKeybindingRecorderRow::SettingsKeybindingRecorderRow(const QString& title, QWidget* parent)
    : QWidget(parent) {
    Z_TRACE();
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("keybindingRow.title"));
    label->setTextFormat(Qt::PlainText);
    line->addWidget(label);
    line->addStretch(1);
    // The class is local to this file and the member is typed as its base, so the cast in
    // setRecording relies on this being the one place that sets it.
    m_shortcut = new ShortcutButton;
    m_shortcut->setAccessibleName(title);
    connect(m_shortcut, &QAbstractButton::clicked, this, &SettingsKeybindingRecorderRow::toggleRecording);
    line->addWidget(m_shortcut, 0, Qt::AlignVCenter);
    m_reset = new QToolButton;
    m_reset->setObjectName(QStringLiteral("keybindingRow.reset"));
    m_reset->setAutoRaise(true);
    m_reset->setToolTip(QStringLiteral("Reset to Default"));
    m_reset->setAccessibleName(QStringLiteral("Reset to Default"));
    m_reset->setIconSize(QSize(16, 16));
    // Matches the initial uncustomised state; setCustomized shows it when needed.
    m_reset->hide();
    connect(m_reset, &QToolButton::clicked, this, &SettingsKeybindingRecorderRow::resetToDefault);
    line->addWidget(m_reset, 0, Qt::AlignVCenter);
    // As tall with the reset button as without, so rows do not jump.
    setMinimumHeight(m_reset->sizeHint().height());
    drawResetIcon();
}

void SettingsKeybindingRecorderRow::setShortcut(const QString& shortcut) {
    // Going through setRecording keeps the prompt on the button if the shortcut changes during a
    // recording; the new text appears once the recording ends.
    m_text = shortcut;
    setRecording(m_recording);
}

void SettingsKeybindingRecorderRow::setRecording(bool recording) {
    m_recording = recording;
    m_shortcut->setText(recording ? QStringLiteral("Type shortcut…") : m_text);
    static_cast<ShortcutButton*>(m_shortcut)->setRecording(recording);
    // The prompt and the shortcut differ in width, so the layout has to ask for the size hint
    // again.
    m_shortcut->updateGeometry();
}

void SettingsKeybindingRecorderRow::setCustomized(bool customized) {
    m_customized = customized;
    m_reset->setVisible(customized);
}

QString SettingsKeybindingRecorderRow::shortcutText() const {
    return m_shortcut->text();
}

void SettingsKeybindingRecorderRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icon is a pixmap with its colour baked in, so a new palette does not recolour it and it
    // has to be drawn again.
    if (event->type() == QEvent::PaletteChange)
        drawResetIcon();
}

void SettingsKeybindingRecorderRow::drawResetIcon() {
    m_reset->setIcon(
        QIcon(SymbolIcon::pixmap(QStringLiteral("arrow.uturn.backward.circle.fill"), QSize(16, 16),
                                 SettingsRow::secondaryColor(palette()), devicePixelRatioF())));
}
