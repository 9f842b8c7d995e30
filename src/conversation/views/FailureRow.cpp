/*
 * Shows the text of a failed run in red on a tinted, rounded panel, with a button that copies the
 * whole text. The constructor builds the widgets empty; refresh then reads the item and hands its
 * text to NotShownLabel, which spreads it over the head view, the line for the left-out part and
 * the tail view. The tint is painted by the row itself, while the text colour is worked out once
 * in the constructor for that same tint.
 */
#include "conversation/views/FailureRow.h"

#include "conversation/views/ProseView.h"
#include "conversation/views/SymbolLabel.h"
#include "model/ConversationItem.h"
#include "shell/views/Legible.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

FailureRow::FailureRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.failure"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    m_panel = new QWidget(this);
    auto* layout = new QHBoxLayout(m_panel);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    auto* icon = new SymbolLabel(m_panel);
    icon->setObjectName(QStringLiteral("failure.symbol"));
    icon->setSymbol(QStringLiteral("exclamationmark.triangle.fill"));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Selectable text measured once per width (ProseView): a label would lay
    // a long error out again for every size the layout asks about.
    const auto prose = [this, column](const QString& name) {
        auto* view = new ProseView(m_panel);
        view->setObjectName(name);
        view->setFont(Typography::sized(view->font(), Typography::callout));
        column->addWidget(view);
        return view;
    };
    m_text = prose(QStringLiteral("failure.text"));
    m_notShown = NotShownLabel::make(m_panel, QStringLiteral("failure.notShown"));
    m_notShown->hide();
    column->addWidget(m_notShown);
    // The order of the additions is the reading order: head, line about the gap, tail. The last
    // two start hidden, so the row shows no empty gap line before its first refresh.
    m_textEnd = prose(QStringLiteral("failure.textEnd"));
    m_textEnd->hide();
    // Always there: a failure's whole text is what a report of it needs.
    m_copy = NotShownLabel::makeCopyButton(m_panel, QStringLiteral("failure.copy"),
                                           QStringLiteral("Copy message"));
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // Read from the item when pressed: the row keeps only what it shows.
        guarded("reading a failure", [this] {
            // The item may be gone by the time the button is pressed; then nothing is copied.
            if (auto* found = this->item())
                NotShownLabel::copyWhole(found->text());
        });
    });
    QPalette red = m_panel->palette();
    // Legible on the panel's faint red tint over the window (paintEvent).
    QColor under = red.color(QPalette::Window);
    // This works out by hand what paintEvent's red at alpha 0.08 gives over the window colour: a
    // white window (1, 1, 1) becomes (1, 0.92, 0.92). Change the 0.08 and 0.92 here together with
    // the alpha there, or the text colour is fitted to a background that is not on screen.
    under = QColor::fromRgbF(under.redF() * 0.92f + 0.08f, under.greenF() * 0.92f, under.blueF() * 0.92f);
    red.setColor(QPalette::WindowText, Legible::errorText(under));
    red.setColor(QPalette::PlaceholderText, Legible::errorText(under));
    red.setColor(QPalette::Text, Legible::errorText(under));
    m_panel->setPalette(red);
    for (ProseView* view : {m_text, m_textEnd})
        view->setPalette(red);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(column, 1);
    layout->addWidget(m_copy, 0, Qt::AlignTop);
    outer->addWidget(m_panel);
}

// When the item can no longer be found, the row keeps the text it last showed.
void FailureRow::refresh() {
    Z_TRACE();
    if (auto* found = item())
        NotShownLabel::showHeadAndTail(found->text(), m_text, m_notShown, m_textEnd, m_shown);
}

// The row paints beneath its children, so the tint lies behind the panel's text and button. The
// panel's geometry is already in the row's coordinates and needs no mapping.
void FailureRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(m_panel->geometry()), 8, 8);
    QColor fill(Qt::red);
    fill.setAlphaF(0.08f);
    p.fillPath(path, fill);
}
