/*
 * Turns two optional token counts into a small painted dial, a title and a tooltip. setUsage() is
 * the one path for this: it asks ContextWindowMeter for what to display, hides the widget when
 * there is nothing, and otherwise derives the needle's level from the symbol's name. The dial
 * holds no logic beyond painting the level and colour written into it.
 */
#include "conversation/views/ContextWindowMeterToolbarItem.h"

#include "conversation/ContextWindowMeter.h"
#include "shell/views/Legible.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

// A small dial whose needle stands at the gauge symbol's level.
class ContextWindowMeterToolbarItem::Gauge : public QWidget {
public:
    using QWidget::QWidget;
    // From 0 (needle to the left) to 1 (needle to the right). Changing either field does not
    // repaint by itself; the writer calls update().
    double level = 0.0;
    QColor color;

protected:
    QSize sizeHint() const override { return {16, 16}; }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(color, 1.5));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this is the upper half circle.
        p.drawArc(r, 0, 180 * 16);
        const QPointF centre = r.center();
        const double angle = M_PI * (1.0 - level);
        const double radius = r.width() / 2.0 - 1.0;
        // Widget y grows downwards, hence the minus before the sine. Level 0.25 gives an angle of
        // 135 degrees, so the needle points up and to the left; 0.5 points straight up.
        p.drawLine(centre, centre + QPointF(radius * std::cos(angle), -radius * std::sin(angle)));
    }
};

ContextWindowMeterToolbarItem::ContextWindowMeterToolbarItem(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("conversation.contextMeter"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    m_gauge = new Gauge(this);
    m_gauge->setFixedSize(16, 16);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_gauge);
    layout->addWidget(m_title);
    setUsage(std::nullopt, std::nullopt);
}

QString ContextWindowMeterToolbarItem::title() const {
    return m_title->text();
}

void ContextWindowMeterToolbarItem::setUsage(std::optional<qint64> contextTokens,
                                             std::optional<qint64> maxTokens) {
    const auto shown = ContextWindowMeter::display(contextTokens, maxTokens);
    // A hidden widget takes no room in the toolbar's layout.
    setVisible(shown.has_value());
    if (!shown) {
        m_symbol.clear();
        m_title->clear();
        setToolTip(QString());
        return;
    }
    m_symbol = shown->symbol;
    m_critical = shown->critical;
    m_title->setText(shown->title);
    setToolTip(shown->toolTip);
    static const QStringList levels = {QStringLiteral("0percent"), QStringLiteral("33percent"),
                                       QStringLiteral("50percent"), QStringLiteral("67percent"),
                                       QStringLiteral("100percent")};
    // Matches the part after the symbol's last dot. An ending of "67percent" has index 3, so the
    // level is 3 / 4 = 0.75: the five stops are spaced evenly, not at their named percentages. An
    // unknown ending rests the needle at 0.
    const qsizetype index = levels.indexOf(m_symbol.section(QLatin1Char('.'), -1));
    m_gauge->level = index < 0 ? 0.0 : double(index) / double(levels.size() - 1);
    const QColor color = m_critical ? Legible::errorText(palette().color(QPalette::Window))
                                    : palette().color(QPalette::WindowText);
    m_gauge->color = color;
    QPalette labelPalette = m_title->palette();
    labelPalette.setColor(QPalette::WindowText, color);
    m_title->setPalette(labelPalette);
    m_gauge->update();
}
