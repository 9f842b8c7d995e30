/*
 * Draws the update section from the store's state and turns clicks into store calls; it keeps no
 * update state of its own. The constructor builds the widgets once, and the show methods then fill
 * them from the store, first directly and later on the store's signals. Progress and results so
 * arrive through a signal, not from the click that led to them. The last-check text and the
 * failure alert are also renewed when the section is shown. The store is held by reference and
 * must outlive the section.
 */
#include "update/views/SettingsUpdatesSection.h"

#include "settings/views/SettingsRow.h"
#include "shell/views/Legible.h"
#include "support/Log.h"
#include "support/RelativeDate.h"
#include "update/AppUpdateStore.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Plain text on purpose: a label left to detect its format would render markup inside a version or
// an error message. The label has no parent until a layout takes it.
QLabel* plainLabel(const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Each connection has the section as its context, so the lambdas that capture it end with it. The
// widgets must all exist before the calls at the end, since showStatus() and showBlocker() use
// them without a null check.
SettingsUpdatesSection::SettingsUpdatesSection(AppUpdateStore& updates, QWidget* parent)
    : SettingsSection(QStringLiteral("Updates"), parent), m_updates(updates) {
    Z_TRACE();
    setObjectName(QStringLiteral("settings.updates"));

    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(new QLabel(QStringLiteral("Version")));
    versionRow->addStretch(1);
    QLabel* version = plainLabel(QStringLiteral("updates.version"));
    version->setWordWrap(false);
    version->setText(updates.currentVersion() + QStringLiteral(" (") + updates.currentBuild() +
                     QLatin1Char(')'));
    SettingsRow::makeSecondary(version);
    versionRow->addWidget(version);
    body()->addLayout(versionRow);

    // The status row: a labelled row with its trailing controls, or while
    // downloading the percentage over a bar.
    m_statusRow = new QStackedWidget;
    m_statusRow->setObjectName(QStringLiteral("updates.statusRow"));
    auto* labelled = new QWidget;
    auto* line = new QHBoxLayout(labelled);
    line->setContentsMargins(0, 0, 0, 0);
    m_statusLabel = plainLabel(QStringLiteral("updates.status"));
    line->addWidget(m_statusLabel, 1);
    m_checkNow = new QPushButton(QStringLiteral("Check Now"));
    m_checkNow->setObjectName(QStringLiteral("updates.checkNow"));
    connect(m_checkNow, &QPushButton::clicked, this, [this] { m_updates.check(true); });
    line->addWidget(m_checkNow, 0, Qt::AlignVCenter);
    m_busy = SettingsSection::busyIndicator(QStringLiteral("updates.busy"));
    line->addWidget(m_busy, 0, Qt::AlignVCenter);
    m_skip = new QPushButton(QStringLiteral("Skip This Version"));
    m_skip->setObjectName(QStringLiteral("updates.skip"));
    connect(m_skip, &QPushButton::clicked, this, [this] {
        if (m_updates.status().kind == AppUpdateStore::Status::Kind::available)
            m_updates.skip(m_updates.status().release);
    });
    line->addWidget(m_skip, 0, Qt::AlignVCenter);
    m_install = new QPushButton(QStringLiteral("Update and Relaunch"));
    m_install->setObjectName(QStringLiteral("updates.install"));
    m_install->setDefault(true);
    connect(m_install, &QPushButton::clicked, this, [this] { m_updates.installAvailableUpdate(); });
    line->addWidget(m_install, 0, Qt::AlignVCenter);
    // Added first, so this is page 0 and the download column is page 1; showStatus() picks the
    // page by these numbers.
    m_statusRow->addWidget(labelled);

    auto* downloading = new QWidget;
    auto* column = new QVBoxLayout(downloading);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_downloadLabel = plainLabel(QStringLiteral("updates.downloading"));
    column->addWidget(m_downloadLabel);
    m_downloadBar = new QProgressBar;
    m_downloadBar->setObjectName(QStringLiteral("updates.downloadProgress"));
    // Steps of a tenth of a percent, so the bar moves more smoothly than the whole percent above
    // it. showStatus() scales by the same 1000: a fraction of 0.5 sets 500.
    m_downloadBar->setRange(0, 1000);
    m_downloadBar->setTextVisible(false);
    column->addWidget(m_downloadBar);
    m_statusRow->addWidget(downloading);
    body()->addWidget(m_statusRow);

    // Why this copy offers no install, when it cannot replace itself.
    m_blocker = plainLabel(QStringLiteral("updates.installBlocker"));
    SettingsRow::makeSecondary(m_blocker);
    body()->addWidget(m_blocker);

    m_automatic = new QCheckBox(QStringLiteral("Check for updates automatically"));
    m_automatic->setObjectName(QStringLiteral("updates.automatic"));
    // Set before toggled is connected, so that showing the stored choice does not write it back to
    // the store.
    m_automatic->setChecked(updates.checksAutomatically());
    connect(m_automatic, &QCheckBox::toggled, this,
            [this](bool on) { m_updates.setChecksAutomatically(on); });
    body()->addWidget(m_automatic);

    connect(&updates, &AppUpdateStore::statusChanged, this, &SettingsUpdatesSection::showStatus);
    connect(&updates, &AppUpdateStore::lastCheckChanged, this, &SettingsUpdatesSection::showLastCheck);
    connect(&updates, &AppUpdateStore::checksAutomaticallyChanged, this, [this] {
        // Without the blocker, a change that came from the store would raise toggled and be sent
        // to the store again.
        const QSignalBlocker blocker(m_automatic);
        m_automatic->setChecked(m_updates.checksAutomatically());
    });
    // Whether an install is possible decides both the install button and the blocker line, and
    // showStatus() sets the two together.
    connect(&updates, &AppUpdateStore::canInstallChanged, this, &SettingsUpdatesSection::showStatus);
    connect(&updates, &AppUpdateStore::lastInstallFailureChanged, this,
            &SettingsUpdatesSection::showInstallFailure);
    // The signals tell of later changes only, so the present state is drawn here. The install
    // failure waits for showEvent(), as its alert needs a visible section.
    showStatus();
    showLastCheck();
}

// Rounds down, so that 100% appears only when the fraction reaches 1: 0.999 gives 99%. Fractions
// outside 0 to 1 are clamped first.
QString SettingsUpdatesSection::downloadingText(double fraction) {
    const int percent = int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
    return QStringLiteral("Downloading Zorvan… %1%").arg(percent);
}

// Redraws the whole status row from the store, whatever it showed before, so it can be called at
// any time and repeatedly. While downloading it returns early: the labelled page is hidden then,
// and its widgets and the blocker line keep their last state until the next other status.
void SettingsUpdatesSection::showStatus() {
    using Kind = AppUpdateStore::Status::Kind;
    const AppUpdateStore::Status& status = m_updates.status();
    if (status.kind == Kind::downloading) {
        m_downloadLabel->setText(downloadingText(status.fraction));
        m_downloadBar->setValue(int(std::clamp(status.fraction, 0.0, 1.0) * 1000));
        m_statusRow->setCurrentIndex(1);
        return;
    }
    m_statusRow->setCurrentIndex(0);
    QString text;
    switch (status.kind) {
    case Kind::idle:
        // A check of an earlier run shows in the footer ("Last checked
        // yesterday."); the status must not deny it.
        text = m_updates.lastCheck() ? QStringLiteral("Zorvan has not checked for updates since it started.")
                                     : QStringLiteral("Zorvan has not checked for updates yet.");
        break;
    case Kind::checking:
        text = QStringLiteral("Checking for updates…");
        break;
    case Kind::upToDate:
        text = QStringLiteral("Zorvan is up to date.");
        break;
    case Kind::failed:
        text = status.message;
        break;
    case Kind::available:
        text = QStringLiteral("Zorvan %1 is available.").arg(status.release.version);
        break;
    case Kind::installing:
        text = QStringLiteral("Quitting to install…");
        break;
    // Returned above already; no text is needed here.
    case Kind::downloading:
        break;
    }
    m_statusLabel->setText(text);
    // Starts from the parent's palette, not the label's own: that one may still hold the error
    // colour of an earlier failure. The error colour is chosen against the window colour behind
    // the text. A failure whose status is not marked as asked keeps the normal colour.
    QPalette palette = m_statusLabel->parentWidget()->palette();
    if (status.kind == Kind::failed && status.asked)
        palette.setColor(QPalette::WindowText, Legible::errorText(palette.color(QPalette::Window)));
    m_statusLabel->setPalette(palette);
    // Each control is set on every pass, shown or hidden, so none is left over from the previous
    // status. With an update available the check button gives way to the skip button, and to the
    // install button too if this copy can install.
    m_checkNow->setVisible(status.kind == Kind::idle || status.kind == Kind::upToDate ||
                           status.kind == Kind::failed);
    m_busy->setVisible(status.kind == Kind::checking || status.kind == Kind::installing);
    m_skip->setVisible(status.kind == Kind::available);
    m_install->setVisible(status.kind == Kind::available && m_updates.canInstall());
    showBlocker();
}

// Reads the store afresh and sets the text even when the line stays hidden. For example, with an
// update available and no way to install it, the row offers just the skip button and this line
// tells why.
void SettingsUpdatesSection::showBlocker() {
    const AppUpdateStore::Status& status = m_updates.status();
    m_blocker->setText(m_updates.installBlocker());
    // Not twice: a refused install already says it in the status row.
    m_blocker->setVisible(!m_updates.canInstall() && !(status.kind == AppUpdateStore::Status::Kind::failed &&
                                                       status.message == m_updates.installBlocker()));
}

// Without a last check the footer gets the empty text, which also clears an earlier one.
void SettingsUpdatesSection::showLastCheck() {
    const auto& last = m_updates.lastCheck();
    setFooter(last ? QStringLiteral("Last checked %1.").arg(RelativeDate::text(*last)) : QString());
}

// A failure that became known while the section was hidden raised no alert, so it is looked for
// again here.
void SettingsUpdatesSection::showEvent(QShowEvent* event) {
    SettingsSection::showEvent(event);
    // Drawn anew whenever shown: no timer keeps the relative date fresh.
    showLastCheck();
    showInstallFailure();
}

// Three cases meet here: no failure hides an open alert, a failure in a hidden section is left for
// showEvent(), and a failure in a visible one opens the alert. If dismissing the alert clears the
// failure in the store, the change signal leads back here and takes the first case.
void SettingsUpdatesSection::showInstallFailure() {
    const auto& failure = m_updates.lastInstallFailure();
    if (!failure || !isVisible()) {
        if (m_alert && !failure)
            m_alert->hide();
        return;
    }
    // Built at the first failure and reused after that, so the button is connected once and a
    // second failure replaces the text instead of stacking another alert. As a child of the
    // section it is deleted with it.
    if (!m_alert) {
        m_alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("The last update did not install"),
                                  QString(), QMessageBox::Ok, this);
        m_alert->setObjectName(QStringLiteral("updates.installFailureAlert"));
        m_alert->setTextFormat(Qt::PlainText);
        m_alert->setWindowModality(Qt::WindowModal);
        // Its one button is also its escape.
        connect(m_alert, &QMessageBox::buttonClicked, this, [this] { m_updates.dismissInstallFailure(); });
    }
    m_alert->setText(QStringLiteral("The last update did not install"));
    m_alert->setInformativeText(*failure);
    // open() returns at once, unlike exec(), so no nested event loop runs inside a store signal or
    // a show event; the answer comes through buttonClicked.
    m_alert->open();
}
