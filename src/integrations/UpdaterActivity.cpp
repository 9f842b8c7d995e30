/*
 * Holds the list of running-job labels and emits activeLabelsChanged after each actual change; a
 * label passed to begin stays listed until a matching end or a setActiveLabels that drops it.
 */
#include "integrations/UpdaterActivity.h"

#include "support/Log.h"

UpdaterActivity::UpdaterActivity(QObject* parent) : QObject(parent) {}

void UpdaterActivity::setActiveLabels(const QStringList& labels) {
    if (labels == m_activeLabels)
        return;
    m_activeLabels = labels;
    Q_EMIT activeLabelsChanged();
}

void UpdaterActivity::begin(const QString& label) {
    Z_TRACE();
    m_activeLabels.append(label);
    Q_EMIT activeLabelsChanged();
}

void UpdaterActivity::end(const QString& label) {
    Z_TRACE();
    const qsizetype index = m_activeLabels.lastIndexOf(label);
    if (index < 0)
        return;
    m_activeLabels.removeAt(index);
    Q_EMIT activeLabelsChanged();
}
