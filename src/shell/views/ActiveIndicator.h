#pragma once

// The mark of a sidebar row whose conversation runs, drawn over the row in
// the style chosen in the appearance settings: a shimmering, sweeping or
// pulsing border, or a pulsing fill, in the accent colour, `bleed` larger
// than the row on each edge. It takes no clicks. Styles "none" and "spinner"
// draw nothing here (a spinner row draws its own). A change of the style
// restyles every indicator at once.

#include "shell/SettingsAppearance.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class ConfigStore;
class QPainter;
class QTimer;

class ActiveIndicator : public QWidget {
    Q_OBJECT
public:
    // Lays itself over `row` and follows its geometry.
    ActiveIndicator(ConfigStore& config, QWidget* row, qreal cornerRadius, QMargins bleed);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    SettingsAppearanceSidebarActiveStyle style() const;
    // Whether anything is drawn now.
    bool draws() const;

    // Draws the indicator of `style` filling `bounds` (the row grown by its
    // bleed), at the clock's `now` (ActiveIndicatorClock::referenceSeconds)
    // and `shownSeconds` after the row became active (the pulses start low).
    // The widget draws through it, and so does any list delegate that paints
    // rows itself, so a row looks the same wherever it is drawn. Draws
    // nothing for none and spinner.
    static void paint(QPainter& painter, const QRectF& bounds, SettingsAppearanceSidebarActiveStyle style,
                      qreal cornerRadius, const QColor& accent, double now, double shownSeconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();
    void place();

    ConfigStore& m_config;
    QPointer<QWidget> m_row;
    qreal m_cornerRadius;
    QMargins m_bleed;
    bool m_active = false;
    QTimer* m_frames = nullptr;
    QElapsedTimer m_shownFor; // the pulses start low each time the row becomes active
    QVariantAnimation m_fade;
    qreal m_fadeValue = 0;
};
