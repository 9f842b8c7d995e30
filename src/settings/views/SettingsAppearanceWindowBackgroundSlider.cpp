/*
 * Shows the stored background material as a slider with a painted strip of titles, and stores the
 * material the user picks. The stored value is the single source of truth: a moved slider goes
 * through setPosition() to the config store, whose change signal brings refresh() to set the
 * handle and the title beside the label. material() and position() convert between slider
 * positions and materials by the order of allBackgrounds, so the range, the ticks and the titles
 * all follow that one array.
 */
#include "settings/views/SettingsAppearanceWindowBackgroundSlider.h"

#include "settings/views/SettingsRow.h"
#include "shell/ConfigStore.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Positions count from 0, so five materials give 4 here.
constexpr int lastPosition = int(SettingsAppearance::allBackgrounds.size()) - 1;

// The materials' titles under the slider's ticks. QSlider draws ticks but
// no labels; the outer two are held inside the strip so they are not cut.
class TickLabels : public QWidget {
public:
    // Gets no parent here: the column it is added to makes it a sibling of the slider, which
    // paintEvent() relies on when it compares their x().
    explicit TickLabels(QSlider* slider) : m_slider(slider) {
        setObjectName(QStringLiteral("appearance.material.ticks"));
        setFont(Typography::sized(font(), Typography::caption));
        SettingsRow::makeSecondary(this);
    }

    // Room for the titles side by side, with 12 extra pixels for each; the minimum is the same, so
    // a layout does not squeeze them into each other.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        int width = 0;
        for (auto material : SettingsAppearance::allBackgrounds)
            width += metrics.horizontalAdvance(SettingsAppearance::title(material)) + 12;
        return {width, metrics.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics metrics(font());
        // The handle's centre cannot reach the slider's edges, so the ticks spread over the width
        // less one handle. With a width of 210 and a handle of 10, the span is 200 and five ticks
        // fall at 5, 55, 105, 155 and 205.
        const int handle = m_slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, m_slider);
        const int span = std::max(0, m_slider->width() - handle);
        for (int position = 0; position <= lastPosition; ++position) {
            const QString text = SettingsAppearance::title(SettingsAppearance::allBackgrounds[position]);
            const int textWidth = metrics.horizontalAdvance(text);
            // The difference of the two x() values turns slider coordinates into this strip's own.
            const int tick = m_slider->x() - x() + handle / 2 +
                             QStyle::sliderPositionFromValue(0, lastPosition, position, span);
            // Centres the title on its tick, then holds it inside. In a strip of 210, a title 60
            // wide at tick 205 would start at 175 and is held to 150. The inner max keeps the
            // upper bound from falling below 0, which std::clamp does not allow.
            const int left = std::clamp(tick - textWidth / 2, 0, std::max(0, width() - textWidth));
            painter.drawText(QRect(left, 0, textWidth, height()), Qt::AlignCenter, text);
        }
    }

private:
    // Borrowed, not owned; painting reads its geometry and style.
    QSlider* m_slider;
};

} // namespace

SettingsAppearanceWindowBackgroundSlider::SettingsAppearanceWindowBackgroundSlider(ConfigStore& config,
                                                                                   QWidget* parent)
    : QWidget(parent), m_config(config) {
    Z_TRACE();
    setObjectName(QStringLiteral("appearance.material"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Background material"));
    line->addWidget(label);
    line->addStretch(1);
    m_value = new QLabel;
    m_value->setObjectName(QStringLiteral("appearance.material.value"));
    SettingsRow::makeSecondary(m_value);
    line->addWidget(m_value);
    column->addLayout(line);

    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("appearance.material.slider"));
    m_slider->setAccessibleName(QStringLiteral("Background material"));
    m_slider->setRange(0, lastPosition);
    m_slider->setSingleStep(1);
    // QSlider's default page step of 10 would jump from one end to the other.
    m_slider->setPageStep(1);
    m_slider->setTickInterval(1);
    m_slider->setTickPosition(QSlider::TicksBelow);
    column->addWidget(m_slider);
    column->addWidget(new TickLabels(m_slider));

    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { setPosition(value); });
    connect(&config, &ConfigStore::translucentWindowBackgroundChanged, this,
            &SettingsAppearanceWindowBackgroundSlider::refresh);
    refresh();
}

SettingsAppearanceWindowTranslucentBackground
SettingsAppearanceWindowBackgroundSlider::material(double position) {
    // NaN is sorted out first because std::clamp would pass it on and std::lround has no defined
    // result for it. With five materials, -1 gives 0, 2.4 gives 2, 2.5 gives 3 and 9 gives 4.
    const double held = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, double(lastPosition));
    return SettingsAppearance::allBackgrounds[size_t(std::lround(held))];
}

int SettingsAppearanceWindowBackgroundSlider::position(
    SettingsAppearanceWindowTranslucentBackground material) {
    const auto& all = SettingsAppearance::allBackgrounds;
    const auto found = std::find(all.begin(), all.end(), material);
    return found == all.end() ? 0 : int(found - all.begin());
}

void SettingsAppearanceWindowBackgroundSlider::setPosition(double position) {
    m_config.setTranslucentWindowBackground(material(position));
}

void SettingsAppearanceWindowBackgroundSlider::refresh() {
    const auto current = m_config.translucentWindowBackground();
    // Without the blocker, setValue() would emit valueChanged and write to the store again. A
    // stored material outside the order, shown at position 0, could then be replaced by the first
    // one.
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(position(current));
    m_value->setText(SettingsAppearance::title(current));
}
