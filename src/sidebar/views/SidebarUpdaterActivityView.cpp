/*
 * Shows the newest running updater job by following the activity's label list. The constructor
 * builds a hidden card holding a spinner and a label, connects to the change signal, then calls
 * `follow` once to pick up jobs already running. From then on `follow` compares the last label
 * with the one shown and moves the card in or out when they differ.
 */
#include "sidebar/views/SidebarUpdaterActivityView.h"

#include "integrations/UpdaterActivity.h"
#include "shell/ActiveIndicatorClock.h"
#include "shell/views/ElidedLabel.h"
#include "shell/views/Typography.h"
#include "sidebar/views/SidebarCard.h"
#include "sidebar/views/SidebarItemDelegate.h"
#include "support/Log.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The small indeterminate spinner, turning while it is shown.
class Spinner : public QWidget {
public:
    // The timer runs between the show and hide events, so a hidden card costs no repaints. The
    // interval is an integer division, 1000 / 16 = 62 ms.
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("sidebar.updaterActivity.spinner"));
        setFixedSize(12, 12);
        m_frames.setInterval(1000 / 16);
        connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }

protected:
    void showEvent(QShowEvent*) override { m_frames.start(); }
    void hideEvent(QHideEvent*) override { m_frames.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The phase comes from the current time and not from a frame count, so late or dropped
        // ticks do not slow the turning.
        SidebarItemDelegate::paintSpinner(
            painter, QRectF(rect()).adjusted(1, 1, -1, -1), palette().color(QPalette::PlaceholderText),
            ActiveIndicatorClock::referenceSeconds(QDateTime::currentDateTimeUtc()));
    }

private:
    QTimer m_frames;
};

} // namespace

SidebarUpdaterActivityView::SidebarUpdaterActivityView(UpdaterActivity* activity, QWidget* parent)
    : QWidget(parent), m_activity(activity) {
    Z_TRACE();
    setObjectName(QStringLiteral("sidebar.updaterActivity"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("sidebar.updaterActivity.card"));
    QBoxLayout* content = SidebarCard::makePanel(m_card, "sidebar.updaterActivity.panel", 0, 10, 0, 10);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(12, 6, 12, 6);
    line->setSpacing(8);
    line->addWidget(new Spinner(m_card));
    m_label = new ElidedLabel(QString(), m_card);
    m_label->setObjectName(QStringLiteral("sidebar.updaterActivity.label"));
    Typography::apply(m_label, Typography::callout);
    SidebarCard::makeSecondary(m_label);
    line->addWidget(m_label, 1);
    content->addLayout(line);
    layout->addWidget(m_card);
    // Needed before the first `follow`: with no job running, that call finds nothing changed and
    // returns without touching the card.
    m_card->hide();
    if (m_activity)
        connect(m_activity, &UpdaterActivity::activeLabelsChanged, this, &SidebarUpdaterActivityView::follow);
    follow();
}

// A missing or destroyed activity counts as having no labels. When the last job ends, the label
// keeps its old text while the card goes away.
void SidebarUpdaterActivityView::follow() {
    const QStringList labels = m_activity ? m_activity->activeLabels() : QStringList();
    const std::optional<QString> shown = labels.isEmpty() ? std::nullopt : std::optional(labels.last());
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown)
        m_label->setFullText(*shown);
    SidebarCard::transition(m_card, shown.has_value());
}
