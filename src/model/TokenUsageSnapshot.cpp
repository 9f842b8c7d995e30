/*
 * Turns three JSON shapes of usage record into one TokenUsageSnapshot. Each parser reads its
 * numbers through readInt or readOptionalInt, where a missing or unusable value counts as absent,
 * and adds them with saturating arithmetic. The constructor then fits usedTokens to maxTokens, so
 * the parsers pass both on unchecked. A record without usable figures gives nullopt, not a
 * snapshot of zeros.
 */
#include "model/TokenUsageSnapshot.h"

#include "support/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

using json = nlohmann::json;

qint64 add(qint64 a, qint64 b) {
    qint64 result = 0;
    // Signed overflow is undefined in C++, so the builtin detects it. The sign of b tells which
    // limit was crossed, since adding a positive b can only overflow upwards.
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return result;
}

qint64 subtract(qint64 a, qint64 b) {
    qint64 result = 0;
    // Taking away a negative b raises the result, so the limits are swapped compared with add: 0
    // minus the smallest qint64 gives the largest.
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return result;
}

// A whole JSON number within the 64-bit range; anything else is absent.
std::optional<qint64> integerValue(const json& value) {
    if (value.is_number_integer()) {
        // is_number_integer is also true for unsigned values, and one above the qint64 maximum
        // would turn negative in the conversion below.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The upper bound is exclusive because 2^63 is a valid double but does not fit qint64,
        // while -2^63 does. So 12.0 gives 12, and 12.5 is absent.
        if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return qint64(d);
    }
    return std::nullopt;
}

// The pointer refers into the object passed in and must not outlive it.
const json* member(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const json* objectMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

std::optional<qint64> readOptionalInt(const json& object, std::initializer_list<const char*> keys) {
    Z_TRACE_FREE();
    // A key whose value is unusable does not end the search: with inputTokens null and
    // input_tokens 5, the result is 5.
    for (const char* key : keys)
        if (const json* value = member(object, key))
            if (auto number = integerValue(*value))
                return number;
    return std::nullopt;
}

qint64 readInt(const json& object, std::initializer_list<const char*> keys, qint64 fallback) {
    Z_TRACE_FREE();
    return readOptionalInt(object, keys).value_or(fallback);
}

} // namespace

TokenUsageSnapshot::TokenUsageSnapshot(qint64 input, qint64 output, qint64 cacheRead, qint64 cacheCreation,
                                       qint64 used, qint64 totalProcessed, std::optional<qint64> max)
    : inputTokens(input), outputTokens(output), cacheReadTokens(cacheRead),
      cacheCreationTokens(cacheCreation), usedTokens(used), totalProcessedTokens(totalProcessed),
      maxTokens(max) {
    Z_TRACE();
    // A limit below 1 is dropped before the clamp, which would otherwise cut usedTokens down to
    // it. With a limit of 200, a use of 250 becomes 200, while totalProcessedTokens is left as
    // given.
    if (maxTokens && *maxTokens < 1)
        maxTokens.reset();
    if (maxTokens)
        usedTokens = std::min(usedTokens, *maxTokens);
}

std::optional<TokenUsageSnapshot> TokenUsageSnapshot::fromPiUsage(const json& usage) {
    Z_TRACE();
    const qint64 input = readInt(usage, {"input"}, 0);
    const qint64 output = readInt(usage, {"output"}, 0);
    const qint64 cacheRead = readInt(usage, {"cacheRead"}, 0);
    const qint64 cacheWrite = readInt(usage, {"cacheWrite"}, 0);
    const qint64 sum = add(add(add(input, output), cacheRead), cacheWrite);
    // A reported total wins over the sum of the parts, even when it is smaller or 0.
    const qint64 used = readOptionalInt(usage, {"totalTokens"}).value_or(sum);
    if (input == 0 && output == 0 && cacheRead == 0 && cacheWrite == 0 && used == 0)
        return std::nullopt;
    const qint64 processed = add(add(add(input, cacheRead), cacheWrite), output);
    // The processed count never falls below the used one: parts adding up to 120 with a reported
    // total of 150 give 150 for both, and with a total of 100 give 100 used and 120 processed.
    return TokenUsageSnapshot(input, output, cacheRead, cacheWrite, used, std::max(processed, used),
                              std::nullopt);
}

std::optional<qint64> TokenUsageSnapshot::claudeContextWindow(const json* modelUsage) {
    Z_TRACE();
    if (!modelUsage || !modelUsage->is_object())
        return std::nullopt;
    std::optional<qint64> largest;
    for (const auto& [model, entry] : modelUsage->items()) {
        if (!entry.is_object())
            continue;
        const json* window = member(entry, "contextWindow");
        const std::optional<qint64> size = window ? integerValue(*window) : std::nullopt;
        // Sizes below 1 are passed over, so the result stays empty unless some entry has a usable
        // window.
        if (size && *size >= 1 && (!largest || *size > *largest))
            largest = size;
    }
    return largest;
}

std::optional<TokenUsageSnapshot> TokenUsageSnapshot::fromClaudeUsage(const json& usage,
                                                                      std::optional<qint64> contextWindow) {
    Z_TRACE();
    const qint64 input = readInt(usage, {"input_tokens"}, 0);
    const qint64 output = readInt(usage, {"output_tokens"}, 0);
    const qint64 cacheCreation = readInt(usage, {"cache_creation_input_tokens"}, 0);
    const qint64 cacheRead = readInt(usage, {"cache_read_input_tokens"}, 0);
    // Only the four counts decide this, so a record with nothing but total_tokens is dropped.
    if (input == 0 && output == 0 && cacheCreation == 0 && cacheRead == 0)
        return std::nullopt;
    // Here inputTokens includes both cache counts, which are also passed on separately: 10 input,
    // 200 created and 3000 read give 3210. Adding the cache fields to it again would count them
    // twice.
    const qint64 allInput = add(add(input, cacheCreation), cacheRead);
    const qint64 total = readOptionalInt(usage, {"total_tokens"}).value_or(add(allInput, output));
    return TokenUsageSnapshot(allInput, output, cacheRead, cacheCreation, total, total, contextWindow);
}

std::optional<TokenUsageSnapshot> TokenUsageSnapshot::fromCodexTokenUsage(const json& params) {
    Z_TRACE();
    // Today's Codex CLI nests its figures under "tokenUsage"; older ones used the other names.
    const json* container = objectMember(params, "tokenUsage");
    if (!container)
        container = objectMember(params, "usage");
    if (!container)
        container = objectMember(params, "info");
    if (!container)
        if (const json* payload = objectMember(params, "payload"))
            container = objectMember(*payload, "info");
    // As a last resort the figures are looked for directly in params.
    if (!container)
        container = &params;

    const std::optional<qint64> window =
        readOptionalInt(*container, {"modelContextWindow", "model_context_window"});
    const json* last = objectMember(*container, "last");
    if (!last)
        last = objectMember(*container, "last_token_usage");
    const json* overall = objectMember(*container, "total");
    if (!overall)
        overall = objectMember(*container, "total_token_usage");
    // An overall total alone is not enough, since the input, output and cached counts are read
    // from the last usage.
    if (!last)
        return std::nullopt;

    const qint64 input = readInt(*last, {"inputTokens", "input_tokens"}, 0);
    const qint64 output = readInt(*last, {"outputTokens", "output_tokens"}, 0);
    const qint64 cached = readInt(*last, {"cachedInputTokens", "cached_input_tokens"}, 0);
    // The cached tokens are left out of this fallback sum because they are taken as part of the
    // input.
    const qint64 lastTotal = readInt(*last, {"totalTokens", "total_tokens"}, add(input, output));
    const qint64 overallTotal =
        overall ? readInt(*overall, {"totalTokens", "total_tokens"}, lastTotal) : lastTotal;
    if (lastTotal == 0 && overallTotal == 0)
        return std::nullopt;
    // Cached tokens are taken out of the input, never below 0: 1000 input with 800 cached and 50
    // output gives 200 input, 800 cache read and a default total of 1050.
    return TokenUsageSnapshot(std::max<qint64>(subtract(input, cached), 0), output, cached, 0, lastTotal,
                              std::max(lastTotal, overallTotal), window);
}
