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
