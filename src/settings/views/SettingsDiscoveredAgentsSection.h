#pragma once

// The agent executables found through the user's login shell whose kind is
// not configured yet, each with "Add". The scan runs each time the section
// shows, and ends (with its shell) when it hides.

#include "runners/DetectedAgent.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class AgentScanner;
class Persistence;
class QProgressBar;
class QVBoxLayout;

class SettingsDiscoveredAgentsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDiscoveredAgentsSection(std::shared_ptr<Persistence> container,
                                             QWidget* parent = nullptr);

    bool isScanning() const { return m_isScanning; }
    const std::vector<DetectedAgent>& detected() const { return m_detected; }
    // Adds the detected agent; a failure is logged and the entry offered again.
    QCoro::Task<> add(DetectedAgent detected);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<> scan();
    void setScanning(bool scanning);
    void showSection();
    void mark(const DetectedAgent& entry, bool adding);
    void scheduleRebuild();
    void rebuild();

    std::shared_ptr<Persistence> m_container;
    std::vector<DetectedAgent> m_detected;
    bool m_isScanning = true;
    int m_generation = 0;
    QPointer<AgentScanner> m_scanner;
    QWidget* m_section = nullptr;
    QProgressBar* m_indicator = nullptr;
    QWidget* m_box = nullptr;
    QVBoxLayout* m_rows = nullptr;
    bool m_rebuildPending = false;
};
