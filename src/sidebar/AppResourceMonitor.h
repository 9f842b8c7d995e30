#pragma once

// The app-resources card's two texts ("—" until known) and the sampler they
// come from. The processor text is shown only from the second reading after
// the baseline is dropped: the first one measures over a gap of any length.
// Main thread only.

#include "sidebar/AppResourceSampler.h"

#include <QObject>
#include <QString>

class AppResourceMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString cpuText READ cpuText NOTIFY cpuTextChanged)
    Q_PROPERTY(QString memoryText READ memoryText NOTIFY memoryTextChanged)
public:
    explicit AppResourceMonitor(AppResourceSampler sampler = AppResourceSampler(), QObject* parent = nullptr);

    QString cpuText() const { return m_cpuText; }
    QString memoryText() const { return m_memoryText; }
    bool hasBaseline() const { return m_hasBaseline; }

    // One reading; a failed one changes nothing. A text signals only when it changes.
    void refresh();
    // The next reading's processor share is not shown; the sampler keeps its last reading.
    void dropRateBaseline();

Q_SIGNALS:
    void cpuTextChanged();
    void memoryTextChanged();

private:
    QString m_cpuText;
    QString m_memoryText;
    AppResourceSampler m_sampler;
    bool m_hasBaseline = false;
};
