/*
 * Gives the sidebar's cards a shared glass panel, a secondary text colour and an animated way in
 * and out. The panel and colour helpers act once on the widget they are given and keep nothing. A
 * transition keeps its state on the widget itself: the running animation is a named direct child,
 * so a later call can find and replace it.
 */
#include "sidebar/views/SidebarCard.h"

#include "shell/views/GlassBackground.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QWidget>

QBoxLayout* SidebarCard::makePanel(QWidget* outer, const char* objectName, int padding, int horizontalMargin,
                                   int topMargin, int bottomMargin) {
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(horizontalMargin, topMargin, horizontalMargin, bottomMargin);
    outerLayout->setSpacing(0);
    auto* panel = new QWidget(outer);
    panel->setObjectName(QString::fromLatin1(objectName));
    GlassBackground::glassRectBackground(panel, true, true, true);
    outerLayout->addWidget(panel);
    auto* content = new QVBoxLayout(panel);
    content->setContentsMargins(padding, padding, padding, padding);
    return content;
}

void SidebarCard::makeSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

void SidebarCard::transition(QWidget* widget, bool shown) {
    const QString name = QStringLiteral("sidebarCard.transition");
    if (auto* running = widget->findChild<QParallelAnimationGroup*>(name, Qt::FindDirectChildrenOnly)) {
        // stop() does not emit finished, so the interrupted run's settle is skipped and cannot
        // undo the visibility asked for now.
        running->stop();
        delete running;
    }
    // The resting state has no effect and no height cap; a cap left behind would hold the card at
    // its old height when its content grows.
    auto settle = [widget, shown] {
        widget->setGraphicsEffect(nullptr);
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
        widget->setVisible(shown);
    };
    QWidget* parent = widget->parentWidget();
    // A card still on its way out counts as visible, so showing it again settles it at full size
    // at once.
    if (!parent || !parent->isVisible() || widget->isVisibleTo(parent) == shown) {
        settle();
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto* group = new QParallelAnimationGroup(widget);
    group->setObjectName(name);
    auto* fade = new QPropertyAnimation(effect, "opacity", group);
    auto* rise = new QPropertyAnimation(widget, "maximumHeight", group);
    const int height = shown ? widget->sizeHint().height() : widget->height();
    fade->setStartValue(shown ? 0.0 : 1.0);
    fade->setEndValue(shown ? 1.0 : 0.0);
    rise->setStartValue(shown ? 0 : height);
    rise->setEndValue(shown ? height : 0);
    for (QPropertyAnimation* animation : {fade, rise}) {
        animation->setDuration(500);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    if (shown) {
        // Capped at zero before show(), so the card does not flash at full height ahead of the
        // first step.
        widget->setMaximumHeight(0);
        widget->show();
    }
    QObject::connect(group, &QAbstractAnimation::finished, widget, settle);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}
