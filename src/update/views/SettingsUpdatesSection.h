#pragma once

// The "Updates" section of the General pane: the running version, the update
// status with the controls that fit it, the automatic-check switch, when the
// feed was last read, and an alert after a failed previous install. It only
// renders and calls the update store.

#include "settings/views/SettingsSection.h"

class AppUpdateStore;
class QCheckBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;

class SettingsUpdatesSection : public SettingsSection {
    Q_OBJECT
public:
    explicit SettingsUpdatesSection(AppUpdateStore& updates, QWidget* parent = nullptr);

    // "Downloading Zorvan… <percent>%", the fraction's whole percent.
    static QString downloadingText(double fraction);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showStatus();
    void showLastCheck();
    void showBlocker();
    void showInstallFailure();

    AppUpdateStore& m_updates;
    QStackedWidget* m_statusRow = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_blocker = nullptr;
    QPushButton* m_checkNow = nullptr;
    QProgressBar* m_busy = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_install = nullptr;
    QLabel* m_downloadLabel = nullptr;
    QProgressBar* m_downloadBar = nullptr;
    QCheckBox* m_automatic = nullptr;
    QMessageBox* m_alert = nullptr;
};
