#pragma once

// What the background updater is doing right now: one label per running
// sync job, in the order the jobs began (a label may appear more than once).
// The sidebar shows the last one. Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>

class UpdaterActivity : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList activeLabels READ activeLabels WRITE setActiveLabels NOTIFY activeLabelsChanged)
public:
    explicit UpdaterActivity(QObject* parent = nullptr);

    QStringList activeLabels() const { return m_activeLabels; }
    // Signals only when the list differs from the one held.
    void setActiveLabels(const QStringList& labels);

    void begin(const QString& label);
    // Removes the last equal label; equal labels are interchangeable, so the
    // order in which jobs end does not matter. No such label: no change.
    void end(const QString& label);

Q_SIGNALS:
    void activeLabelsChanged();

private:
    QStringList m_activeLabels;
};
