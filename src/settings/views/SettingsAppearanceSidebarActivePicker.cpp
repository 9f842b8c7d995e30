/*
 * Lets the user pick the style of the active conversation indicator and previews it on the
 * picker's own row. A choice travels one way: the combo box writes to the config, the config's
 * signal calls refresh(), and refresh() updates the box and may start a preview. A style changed
 * elsewhere takes the same route. The preview ends by a deadline on an injectable clock, with the
 * timer serving only to wake the check.
 */
#include "settings/views/SettingsAppearanceSidebarActivePicker.h"

#include "settings/views/SettingsSection.h"
#include "shell/ConfigStore.h"
#include "shell/views/ActiveIndicator.h"
#include "support/Log.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <chrono>

namespace {
// How far the preview reaches beyond the picker's row on each edge.
constexpr int bleed = 10;
} // namespace

// The default clock is steady, so setting the system time cannot stretch or cut a preview.
// `config` is kept by reference and must outlive the widget. Seeding m_shown with the current
// style keeps the closing refresh() from seeing a change.
SettingsAppearanceSidebarActivePicker::SettingsAppearanceSidebarActivePicker(ConfigStore& config, Clock clock,
                                                                             QWidget* parent)
    : QWidget(parent), m_config(config), m_clock(clock ? std::move(clock) : Clock([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
      })),
      m_shown(config.sidebarActiveStyle()) {
    Z_TRACE();
    setObjectName(QStringLiteral("appearance.sidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(QStringLiteral("Sidebar"));
    layout->addWidget(section);

    // The indicator is laid over the row inside this holder, whose margins
    // leave room for its bleed.
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(bleed, bleed, bleed, bleed);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("appearance.activeStyle.row"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Active conversation indicator"));
    line->addWidget(label);
    line->addStretch(1);
    m_picker = new QComboBox;
    m_picker->setObjectName(QStringLiteral("appearance.activeStyle"));
    m_picker->setAccessibleName(label->text());
    // Filled before the index signal is connected: adding the first item selects it, which would
    // otherwise write that style to the config. Items follow allActiveStyles, so an index in the
    // box is an index in that list.
    for (auto style : SettingsAppearance::allActiveStyles)
        m_picker->addItem(SettingsAppearance::title(style), SettingsAppearance::rawValue(style));
    label->setBuddy(m_picker);
    line->addWidget(m_picker);
    holderLayout->addWidget(row);
    section->body()->addWidget(holder);
    // The same bleed as the holder's margins, so the indicator's overhang has room on each edge.
    m_indicator = new ActiveIndicator(config, row, 12, QMargins(bleed, bleed, bleed, bleed));
    m_indicator->setObjectName(QStringLiteral("appearance.activeStyle.preview"));

    m_preview = new QTimer(this);
    m_preview->setObjectName(QStringLiteral("appearance.activeStyle.previewTimer"));
    m_preview->setSingleShot(true);
    m_preview->setTimerType(Qt::PreciseTimer);
    connect(m_preview, &QTimer::timeout, this, &SettingsAppearanceSidebarActivePicker::endPreviewIfDue);

    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo box reports -1 when nothing is selected, hence the lower bound before the cast
        // to size_t.
        if (index >= 0 && size_t(index) < SettingsAppearance::allActiveStyles.size())
            m_config.setSidebarActiveStyle(SettingsAppearance::allActiveStyles[size_t(index)]);
    });
    connect(&config, &ConfigStore::sidebarActiveStyleChanged, this,
            &SettingsAppearanceSidebarActivePicker::refresh);
    refresh();
}

void SettingsAppearanceSidebarActivePicker::triggerPreview() {
    Z_TRACE();
    // A new end drops the previous preview's.
    setPreviewActive(true);
    // Deadline and timer are both renewed, since starting a running timer restarts it.
    m_previewEnds = m_clock() + previewMilliseconds;
    m_preview->start(previewMilliseconds);
}

void SettingsAppearanceSidebarActivePicker::endPreviewIfDue() {
    // A wake-up before the deadline waits for the rest: with the end at 5000 and the clock at
    // 4990, the timer starts again for 10 ms. At zero or below the preview ends.
    const qint64 left = m_previewEnds - m_clock();
    if (left > 0) {
        m_preview->start(int(left));
        return;
    }
    setPreviewActive(false);
}

void SettingsAppearanceSidebarActivePicker::refresh() {
    const auto style = m_config.sidebarActiveStyle();
    const auto& all = SettingsAppearance::allActiveStyles;
    {
        // Without the blocker, setting the index would run the handler that writes the style back
        // to the config.
        const QSignalBlocker blocker(m_picker);
        m_picker->setCurrentIndex(int(std::find(all.begin(), all.end(), style) - all.begin()));
    }
    // The store signals every write; only a different style, while the pane
    // shows, is a choice to preview.
    const bool changed = style != m_shown;
    // Updated even while hidden, so a style changed out of sight is not previewed when the pane is
    // next shown.
    m_shown = style;
    if (changed && isVisible())
        triggerPreview();
}

void SettingsAppearanceSidebarActivePicker::setPreviewActive(bool active) {
    m_previewActive = active;
    m_indicator->setActive(active);
}
