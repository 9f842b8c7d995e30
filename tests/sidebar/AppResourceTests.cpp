/*
 * Checks the path from raw process readings to the text the sidebar shows: rounding and units, the
 * processor share worked out between two readings, and the monitor that turns samples into text
 * and change signals. Queued readings replace the real process, so times and failures are exact;
 * one test reads the live process instead. Readings are used up in order and each share depends on
 * earlier ones, so inserting or moving a reading changes the results after it.
 */
#include "sidebar/AppResourceFormatting.h"
#include "sidebar/AppResourceMonitor.h"
#include "sidebar/AppResourceSampler.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

using Usage = AppResourceSampler::Usage;
constexpr quint64 second = 1'000'000'000ull;
constexpr quint64 mebibyte = 1ull << 20;

// Hands out the readings queued, one per call; an empty entry is a failed read.
struct ScriptedSource {
    // Shared, because source() copies this pointer into its lambda: copies of the source draw from
    // one queue, and the queue outlives the script if a sampler still holds it.
    std::shared_ptr<std::deque<std::optional<Usage>>> readings =
        std::make_shared<std::deque<std::optional<Usage>>>();
    void push(std::optional<Usage> usage) { readings->push_back(usage); }
    AppResourceSampler::Source source() const {
        return [readings = readings]() -> std::optional<Usage> {
            // An exhausted script looks like a failed read; calling front() on an empty deque
            // would be undefined.
            if (readings->empty())
                return std::nullopt;
            auto next = readings->front();
            readings->pop_front();
            return next;
        };
    }
};

} // namespace

TEST(AppResourceFormatting, Cpu) {
    // Decimals are chosen before rounding: 9.96 is below 10 and keeps one decimal, giving "10.0%",
    // while 10 itself gives "10%". Shares above 100 are not capped.
    const std::vector<std::pair<double, const char*>> cases{
        {0, "0.0%"},   {3.27, "3.3%"},  {9.94, "9.9%"},  {9.96, "10.0%"},  {10, "10%"},
        {10.5, "11%"}, {137.5, "138%"}, {250.4, "250%"}, {1234.4, "1234%"}};
    for (const auto& [percent, text] : cases)
        EXPECT_EQ(AppResourceFormatting::cpu(percent), QString::fromLatin1(text)) << percent;
}

TEST(AppResourceFormatting, Memory) {
    // The unit also follows the unrounded size: 1023.6 MB stays in megabytes and reads "1024 MB",
    // and gigabytes start at exactly 1024 MB.
    const std::vector<std::pair<quint64, const char*>> cases{{0, "0 MB"},
                                                             {1'048'575, "1 MB"},
                                                             {quint64(300.5 * mebibyte), "301 MB"},
                                                             {quint64(1023.6 * mebibyte), "1024 MB"},
                                                             {1024 * mebibyte, "1.00 GB"},
                                                             {quint64(2.5 * 1024 * mebibyte), "2.50 GB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(AppResourceFormatting::memory(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(AppResourceSampler, SharesOfTwoReadings) {
    ScriptedSource script;
    // Fields are processor time, uptime and memory. With no earlier reading to compare, the share
    // is 0 but memory is already reported.
    script.push(Usage{0, 10 * second, 5});
    script.push(Usage{2 * second, 11 * second, 6}); // two cores busy for a second
    script.push(Usage{2 * second, 11 * second, 7}); // the clock did not move
    script.push(Usage{3 * second, 12 * second, 8}); // measured from the reading before
    script.push(Usage{1 * second, 13 * second, 9}); // processor time went back
    script.push(std::nullopt);                      // a failed read
    // Measured from the reading at 13 seconds: half a second of processor time over one second is
    // 50%. So the reading that went back became the new baseline, and the failed one left it
    // alone.
    script.push(Usage{1 * second + second / 2, 14 * second, 10});
    AppResourceSampler sampler(script.source(), 1.0);

    const std::vector<std::optional<std::pair<double, quint64>>> expected{
        std::make_pair(0.0, 5),   std::make_pair(200.0, 6), std::make_pair(0.0, 7),
        std::make_pair(100.0, 8), std::make_pair(0.0, 9),   std::nullopt,
        std::make_pair(50.0, 10)};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto reading = sampler.sample();
        // Must be an ASSERT: a mismatch ends the test here, before an empty expectation could be
        // dereferenced below.
        ASSERT_EQ(reading.has_value(), expected[i].has_value()) << i;
        if (reading) {
            EXPECT_DOUBLE_EQ(reading->cpuPercent, expected[i]->first) << i;
            EXPECT_EQ(reading->memoryBytes, expected[i]->second) << i;
        }
    }
}

TEST(AppResourceSampler, ReadsThisProcess) {
    const auto usage = AppResourceSampler::readProcess();
    ASSERT_TRUE(usage);
    EXPECT_GT(usage->uptimeNanoseconds, 0u);
    // Catches a wrong unit: 20 MB counted in kilobytes would be 20480, far below this bound.
    EXPECT_GT(usage->memoryBytes, mebibyte);
}

TEST(AppResourceMonitor, ShowsMemoryFirstAndCpuFromTheSecondReading) {
    ScriptedSource script;
    script.push(Usage{0, 10 * second, 100 * mebibyte});
    script.push(Usage{second / 4, 11 * second, 101 * mebibyte});
    script.push(std::nullopt);
    script.push(Usage{second * 5, 12 * second, 102 * mebibyte}); // spans the idle time: not shown
    script.push(Usage{second * 5 + second / 20, 13 * second, 102 * mebibyte});
    AppResourceMonitor monitor(AppResourceSampler(script.source(), 1.0));
    // Attached before the first refresh, so the counts at the end cover every change.
    QSignalSpy cpuChanges(&monitor, &AppResourceMonitor::cpuTextChanged);
    QSignalSpy memoryChanges(&monitor, &AppResourceMonitor::memoryTextChanged);
    EXPECT_EQ(monitor.cpuText(), QStringLiteral("—"));
    EXPECT_EQ(monitor.memoryText(), QStringLiteral("—"));

    // The sampler's first share of 0 has no baseline behind it, so the dash stays while memory
    // appears.
    monitor.refresh();
    EXPECT_EQ(monitor.cpuText(), QStringLiteral("—"));
    EXPECT_EQ(monitor.memoryText(), QStringLiteral("100 MB"));
    monitor.refresh();
    EXPECT_EQ(monitor.cpuText(), QStringLiteral("25%"));
    EXPECT_EQ(monitor.memoryText(), QStringLiteral("101 MB"));
    monitor.refresh(); // failed: nothing changes
    EXPECT_EQ(monitor.cpuText(), QStringLiteral("25%"));

    // Without this the next refresh would show 4.75 seconds of processor time over one second,
    // 475%. Now that reading only sets a new baseline, and the one after gives 0.05 over 1, 5.0%.
    monitor.dropRateBaseline();
    monitor.refresh();
    EXPECT_EQ(monitor.cpuText(), QStringLiteral("25%"));
    EXPECT_EQ(monitor.memoryText(), QStringLiteral("102 MB"));
    monitor.refresh();
    EXPECT_EQ(monitor.cpuText(), QStringLiteral("5.0%"));
    // From the dash to 25%, then to 5.0%.
    EXPECT_EQ(cpuChanges.count(), 2);
    EXPECT_EQ(memoryChanges.count(), 3); // the unchanged 102 MB did not signal
}
