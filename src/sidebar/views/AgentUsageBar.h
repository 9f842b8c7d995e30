#pragma once

// A thin capsule with one or two usage meters: the main meter, and the
// session meter above it when there is one. Each fills from the left by its
// share, green, orange or red by how full it is (AgentUsageFormatting::tint).
// 6 high, 8 with a session meter; the width follows the container. A new
// share slides in over half a second without overshoot.

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class AgentUsageBar : public QWidget {
    Q_OBJECT
public:
    // Shares from 0 to 1; the bar does not clamp them.
    explicit AgentUsageBar(double headlineFraction, std::optional<double> sessionFraction = std::nullopt,
                           QWidget* parent = nullptr);

    void setFractions(double headlineFraction, std::optional<double> sessionFraction);
    double headlineFraction() const { return m_headline; }
    std::optional<double> sessionFraction() const { return m_session; }

    // The colour of a meter at `fraction`.
    static QColor color(double fraction);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateHeight();

    double m_headline;
    std::optional<double> m_session;
    // What is drawn while an animation runs towards the shares above.
    double m_shownHeadline;
    double m_shownSession;
    QVariantAnimation m_animation;
    double m_fromHeadline = 0;
    double m_fromSession = 0;
};
