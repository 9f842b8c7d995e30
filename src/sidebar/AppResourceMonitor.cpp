/*
 * Passes one sampler reading per refresh through the formatter and compares texts, not numbers, so
 * a change too small to show sends no signal.
 */
#include "sidebar/AppResourceMonitor.h"

#include "sidebar/AppResourceFormatting.h"
#include "support/Log.h"

namespace {
const QString unknown = QStringLiteral("—");
} // namespace

AppResourceMonitor::AppResourceMonitor(AppResourceSampler sampler, QObject* parent)
    : QObject(parent), m_cpuText(unknown), m_memoryText(unknown), m_sampler(std::move(sampler)) {}

void AppResourceMonitor::refresh() {
    Z_TRACE();
    const std::optional<AppResourceSampler::Reading> reading = m_sampler.sample();
    // Leaves the baseline flag as it was, so the next good reading still counts as the first.
    if (!reading)
        return;
    if (m_hasBaseline) {
        if (const QString text = AppResourceFormatting::cpu(reading->cpuPercent); text != m_cpuText) {
            m_cpuText = text;
            Q_EMIT cpuTextChanged();
        }
    }
    // Set after the check above, which keeps this first reading's share hidden.
    m_hasBaseline = true;
    if (const QString text = AppResourceFormatting::memory(reading->memoryBytes); text != m_memoryText) {
        m_memoryText = text;
        Q_EMIT memoryTextChanged();
    }
}

void AppResourceMonitor::dropRateBaseline() {
    Z_TRACE();
    m_hasBaseline = false;
}
