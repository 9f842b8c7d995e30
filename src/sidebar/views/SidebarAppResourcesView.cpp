/*
 * Shows the app's processor and memory use, and samples them only while someone could see the
 * figures. Sampling needs three things at once: this is the current page, the widget is visible
 * and the app is on screen. Page changes, show and hide events, window signals and the application
 * state all end in follow(), the one place that starts or stops the timer. The timer refreshes
 * m_monitor, whose change signals update the two labels.
 */
#include "sidebar/views/SidebarAppResourcesView.h"

#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "sidebar/views/SidebarCard.h"
#include "support/Log.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Symbol, title, and the monitor's text at the trailing edge.
QLabel* addRow(QWidget* card, QBoxLayout* rows, const QString& symbol, const QString& title,
               const char* name) {
    // The icon is painted here once, in the card's palette colour and pixel ratio of this moment.
    // The returned label is owned by the card; the caller only fills in its text.
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    auto* icon = new QLabel(card);
    icon->setFixedSize(10, 10);
    icon->setPixmap(SymbolIcon::pixmap(
        symbol, QSize(10, 10), card->palette().color(QPalette::PlaceholderText), card->devicePixelRatioF()));
    auto* label = new QLabel(title, card);
    label->setTextFormat(Qt::PlainText);
    Typography::apply(label, Typography::caption);
    label->setContentsMargins(5, 0, 0, 0);
    auto* value = new QLabel(card);
    value->setObjectName(QString::fromLatin1(name));
    value->setTextFormat(Qt::PlainText);
    Typography::apply(value, Typography::caption);
    // Right-aligned within at least 56 pixels, so the label keeps its width while shorter figures
    // change.
    value->setMinimumWidth(56);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(icon);
    line->addWidget(label);
    line->addStretch(1);
    line->addSpacing(5);
    line->addWidget(value);
    rows->addLayout(line);
    return value;
}

} // namespace

SidebarAppResourcesView::SidebarAppResourcesView(bool isCurrentPage, AppResourceSampler sampler,
                                                 QWidget* parent)
    : QWidget(parent), m_monitor(std::move(sampler)), m_isCurrentPage(isCurrentPage),
      m_isAppOnScreen(appIsOnScreen()) {
    Z_TRACE();
    setObjectName(QStringLiteral("sidebar.appResources"));
    setToolTip(QStringLiteral("This app's own cost: processor time as a share of one core, and the memory "
                              "footprint the system charges it."));
    QBoxLayout* rows = SidebarCard::makePanel(this, "sidebar.appResources.panel", 10, 10, 10, 10);
    rows->setSpacing(5);
    QLabel* cpu = addRow(this, rows, QStringLiteral("cpu"), QStringLiteral("CPU"), "cpuValue");
    QLabel* memory =
        addRow(this, rows, QStringLiteral("memorychip"), QStringLiteral("Memory"), "memoryValue");
    // The signals report changes only, so the first texts are set by hand.
    cpu->setText(m_monitor.cpuText());
    memory->setText(m_monitor.memoryText());
    connect(&m_monitor, &AppResourceMonitor::cpuTextChanged, cpu,
            [this, cpu] { cpu->setText(m_monitor.cpuText()); });
    connect(&m_monitor, &AppResourceMonitor::memoryTextChanged, memory,
            [this, memory] { memory->setText(m_monitor.memoryText()); });

    // A coarse timer may be 5% off, 50 ms at this interval; the precise one keeps the samples
    // evenly spaced. It is not started here: follow() does that once the widget is shown.
    m_sampling.setInterval(1000);
    m_sampling.setTimerType(Qt::PreciseTimer);
    connect(&m_sampling, &QTimer::timeout, &m_monitor, &AppResourceMonitor::refresh);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &SidebarAppResourcesView::updateOnScreen);
}

// Any top-level window of the app counts, not just the one holding this widget: with one minimized
// and another exposed the answer is yes. An inactive app still counts, as its windows may be in
// plain view beside another app's.
bool SidebarAppResourcesView::appIsOnScreen() {
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
        return false;
    for (const QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && window->isExposed() && !(window->windowStates() & Qt::WindowMinimized))
            return true;
    return false;
}

void SidebarAppResourcesView::setCurrentPage(bool isCurrentPage) {
    if (isCurrentPage == m_isCurrentPage)
        return;
    m_isCurrentPage = isCurrentPage;
    follow();
}

void SidebarAppResourcesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWindow* handle = window()->windowHandle();
    // The native window may not exist at construction and can differ after the widget moves to
    // another window, so it is looked up at each show. The filter leaves the old window before the
    // new one is watched.
    if (handle != m_watched) {
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = handle;
        if (handle) {
            handle->installEventFilter(this);
            connect(handle, &QWindow::visibilityChanged, this, &SidebarAppResourcesView::updateOnScreen,
                    Qt::UniqueConnection);
            connect(handle, &QWindow::windowStateChanged, this, &SidebarAppResourcesView::updateOnScreen,
                    Qt::UniqueConnection);
        }
    }
    // updateOnScreen() calls follow() only if the on-screen state changed, but the widget's own
    // visibility has just changed too, so follow() is called in any case. A second call does
    // nothing.
    updateOnScreen();
    follow();
}

bool SidebarAppResourcesView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watched) {
        // Exposure has no signal; look once the window has taken the change in.
        if (event->type() == QEvent::Expose)
            QMetaObject::invokeMethod(this, &SidebarAppResourcesView::updateOnScreen, Qt::QueuedConnection);
    }
    // The event is only observed; it goes on to the window as usual.
    return QWidget::eventFilter(watched, event);
}

// Covers the widget being hidden inside its window. When the window is minimized isVisible() stays
// true, and the on-screen state stops the sampling instead.
void SidebarAppResourcesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    follow();
}

void SidebarAppResourcesView::updateOnScreen() {
    const bool onScreen = appIsOnScreen();
    if (onScreen == m_isAppOnScreen)
        return;
    m_isAppOnScreen = onScreen;
    follow();
}

void SidebarAppResourcesView::follow() {
    const bool sample = m_isCurrentPage && m_isAppOnScreen && isVisible();
    // Acts only on a change, so repeated calls neither restart the interval nor drop the baseline
    // in the middle of a run.
    if (sample == m_sampling.isActive())
        return;
    if (!sample) {
        m_sampling.stop();
        return;
    }
    // A new run: its first share would span the idle time.
    m_monitor.dropRateBaseline();
    // Refreshes at once, as the timer's first tick comes a full second later.
    m_monitor.refresh();
    m_sampling.start();
}
