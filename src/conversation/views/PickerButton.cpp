/*
 * Draws the capsule and carries a choice from press to state. A click or the window shortcut
 * reaches present(), which has the subclass build a sheet; the function from applier() later hands
 * the picked identifier to select(), and the state's changed signal leads to refresh(). These
 * subclass calls run through guarded(), which passes a failure on to the InputBarState. That state
 * is held by reference and must outlive the button.
 */
#include "conversation/views/PickerButton.h"

#include "conversation/InputBarState.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "shell/StoreGuard.h"
#include "shell/views/FocusIndicator.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QShortcut>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

namespace {
// The size hints and paintEvent() share these numbers; if they disagreed, a button at its hinted
// width could cut its own text.
constexpr int iconSide = 14;
constexpr int sidePadding = 10;
constexpr int verticalPadding = 4;
constexpr int iconGap = 5;

} // namespace

PickerButton::PickerButton(InputBarState& state, const QKeySequence& shortcut, const QString& toolTip,
                           QWidget* parent)
    : QToolButton(parent), m_state(state) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setAttribute(Qt::WA_Hover);
    setIconSize(QSize(iconSide, iconSide));
    setFont(Typography::sized(font(), Typography::body));
    setToolTip(toolTip);
    setProperty(FocusIndicator::radiusProperty, -1.0); // the capsule's own outline
    // The button's own shortcut would need focus in its window; a window
    // shortcut works from the editor too, and follows the button's enabled state.
    auto* key = new QShortcut(shortcut, this);
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this, [this] {
        // refresh() may hide the button, and its shortcut must not open a sheet for a picker that
        // is not on offer.
        if (isEnabled() && isVisible())
            present();
    });
    connect(this, &QToolButton::clicked, this, &PickerButton::present);
    connect(&m_state, &InputBarState::changed, this,
            [this] { guarded("showing a picker's choice", [this] { refresh(); }); });
}

void PickerButton::present() {
    Z_TRACE();
    if (m_sheet)
        return;
    // The pointer is null here and is set only inside the body, so a failed makeSheet() leaves it
    // null and the next check ends the call.
    guarded("listing a picker's rows", [this] { m_sheet = makeSheet(); });
    if (!m_sheet)
        return;
    // Deleting the closed sheet clears the QPointer. Otherwise the check at the top would keep the
    // button from ever opening another sheet.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void PickerButton::guarded(const char* what, const std::function<void()>& body) {
    if (const auto failure = StoreGuard::attempt(what, body))
        m_state.reportStoreFailure(*failure);
}

std::function<void(QString)> PickerButton::applier() {
    // The sheet's function holds the button weakly, so a choice that arrives after the button is
    // gone does nothing.
    return [self = QPointer<PickerButton>(this)](const QString& id) {
        if (self)
            self->guarded("choosing in a picker", [&] { self->select(id); });
    };
}

QSize PickerButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int iconWidth = icon().isNull() ? 0 : iconSide + iconGap;
    return {2 * sidePadding + iconWidth + Typography::textWidth(font(), text()),
            2 * verticalPadding + std::max(metrics.height(), iconSide) + 2};
}

QSize PickerButton::minimumSizeHint() const {
    const QSize whole = sizeHint();
    const QFontMetrics metrics(font());
    const int iconWidth = icon().isNull() ? 0 : iconSide + iconGap;
    const int least = 2 * sidePadding + iconWidth + metrics.horizontalAdvance(QStringLiteral("Mo…"));
    // A text shorter than the sample would otherwise give a minimum wider than the preferred
    // width.
    return {std::min(whole.width(), least), whole.height()};
}

void PickerButton::paintEvent(QPaintEvent*) {
    // A capsule that reads as a button at rest: a faint fill of the text
    // colour with a hairline edge, stronger under the pointer and pressed.
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(QPalette::WindowText);
    QColor fill = text;
    fill.setAlphaF(isDown() ? 0.18f : (underMouse() && isEnabled() ? 0.12f : 0.07f));
    QColor edge = text;
    edge.setAlphaF(isEnabled() ? 0.22f : 0.1f);
    // The half-pixel inset puts the one-pixel outline on whole pixels and keeps it within the
    // widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);

    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.rect = rect().adjusted(sidePadding, 0, -sidePadding, 0);
    // This undoes the sum in sizeHint(): an icon and a 60-pixel text ask for 20 + 19 + 60 = 99,
    // and here 99 - 20 - 19 leaves 60 again.
    const int textRoom = option.rect.width() - (icon().isNull() ? 0 : iconSide + iconGap);
    option.text = Typography::elided(font(), option.text, textRoom);
    // The fill above already shows hover and press, so the style draws the label as at rest.
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_Raised);
    painter.drawControl(QStyle::CE_ToolButtonLabel, option);
}
