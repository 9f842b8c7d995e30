/*
 * Decodes the usage answer into optional fields and turns those into the lanes of a snapshot.
 * read() fills the windows, the additional limits and the spend limits; snapshot() walks them in
 * that order and appends a lane only where a used percentage is present. Titles and reset dates
 * are derived at that point, not while reading, so a payload holds just what was sent.
 */
#include "usage/CodexUsagePayload.h"

#include "support/Log.h"
#include "usage/AgentUsageHTTP.h"

namespace {

// Base for the absolute reset times, which count seconds since 1970; in UTC, so the local time
// zone plays no part.
const QDateTime& epoch() {
    static const QDateTime value = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    return value;
}

// The absolute time wins when both are sent. The relative one counts from `now`: 90 seconds at
// 12:00:00 gives 12:01:30, so `now` must be close to the moment the answer arrived. With neither,
// the lane has no reset date.
std::optional<QDateTime> resetDate(const CodexUsagePayload::Window& window, const QDateTime& now) {
    if (window.resetAt)
        return AgentUsageHTTP::dateFromSeconds(epoch(), *window.resetAt);
    if (window.resetAfterSeconds)
        return AgentUsageHTTP::dateFromSeconds(now, *window.resetAfterSeconds);
    return std::nullopt;
}

CodexUsagePayload::SpendControl::Limit readLimit(const JsonReader& json) {
    return {json.optionalNumber("usedPercent"), json.optionalNumber("resetAt")};
}

// A primary or secondary window lane, when the window has a used percentage.
void appendWindow(QList<AgentUsageLane>& lanes, const QString& id, const QString& fallbackTitle,
                  const std::optional<CodexUsagePayload::Window>& window, const QDateTime& now) {
    Z_TRACE_FREE();
    // Presence is tested, not the value: a window at 0 percent still gets its lane.
    if (!window || !window->usedPercent)
        return;
    // The length serves twice: for the title and for the lane's last flag, which is set only below
    // one day. 18000 seconds gives "5h limit" and true, 86400 gives "Daily" and false, and an
    // absent length gives the fallback title and false.
    const std::optional<qint64> seconds = window->limitWindowSeconds;
    lanes.append(AgentUsageLane{id, CodexUsagePayload::windowTitle(seconds).value_or(fallbackTitle),
                                *window->usedPercent, resetDate(*window, now), AgentUsageLane::Kind::quota,
                                seconds && *seconds >= 1 && *seconds <= 86399});
}

} // namespace

CodexUsagePayload::Window CodexUsagePayload::Window::read(const JsonReader& json) {
    // Rejects a value that is not an object before any key is read; nestedWindow() and
    // AdditionalLimit::read() rely on the DecodeError to tell that there is no window here.
    json.toObject();
    return {json.optionalNumber("usedPercent"), json.optionalInteger("limitWindowSeconds"),
            json.optionalNumber("resetAfterSeconds"), json.optionalNumber("resetAt")};
}

std::optional<QString> CodexUsagePayload::string(const JsonReader& json, const char* key) {
    Z_TRACE_FREE();
    if (!json.value().is_object())
        return std::nullopt;
    // Looks at the raw JSON value because the reader's optionalString() fails on a wrong type,
    // while here a number or null must simply count as absent.
    const auto found = json.value().find(key);
    if (found == json.value().end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

std::optional<CodexUsagePayload::Window> CodexUsagePayload::nestedWindow(const JsonReader& json) {
    Z_TRACE_FREE();
    // A single mistyped key inside "window" drops that whole window, not just the key. Only
    // DecodeError is caught; anything else still reaches the caller.
    try {
        if (const auto window = json.optionalMember("window"))
            return Window::read(*window);
    } catch (const DecodeError&) {
        // Not a window object: the caller reads the flat keys instead.
    }
    return std::nullopt;
}

// Tries the "window" object first and the keys of the limit itself second, so both layouts end in
// the same field. The two are never mixed: once "window" has been read, flat keys beside it are
// ignored, even if it had no percentage.
CodexUsagePayload::AdditionalLimit CodexUsagePayload::AdditionalLimit::read(const JsonReader& json) {
    Z_TRACE_FREE();
    if (!json.value().is_object())
        return {};
    AdditionalLimit limit;
    limit.id = string(json, "id");
    limit.displayName = string(json, "name");
    // "label" is consulted only when "name" is absent or not a string; an empty "name" still
    // counts as one.
    if (!limit.displayName)
        limit.displayName = string(json, "label");
    if (auto window = nestedWindow(json)) {
        limit.window = *window;
    } else {
        try {
            limit.window = Window::read(json);
        } catch (const DecodeError&) {
            // The id and name already read are kept, but without a percentage snapshot() will skip
            // this limit.
            limit.window = {};
        }
    }
    return limit;
}

// Each part is built in a local value and assigned once complete. A DecodeError on the way leaves
// the function, so no half-filled payload reaches the caller.
CodexUsagePayload CodexUsagePayload::read(const JsonReader& json) {
    json.toObject();
    CodexUsagePayload payload;
    payload.email = json.optionalString("email");
    payload.planType = json.optionalString("planType");
    if (const auto rateLimit = json.optionalObject("rateLimit")) {
        RateLimit limits;
        if (const auto primary = rateLimit->optionalMember("primaryWindow"))
            limits.primaryWindow = Window::read(*primary);
        if (const auto secondary = rateLimit->optionalMember("secondaryWindow"))
            limits.secondaryWindow = Window::read(*secondary);
        payload.rateLimit = limits;
    }
    if (const auto additional = json.optionalArray("additionalRateLimits")) {
        QList<AdditionalLimit> limits;
        for (const JsonReader& element : *additional)
            limits.append(AdditionalLimit::read(element));
        payload.additionalRateLimits = limits;
    }
    if (const auto spend = json.optionalObject("spendControl")) {
        SpendControl control;
        if (const auto individual = spend->optionalObject("individualLimit"))
            control.individualLimit = readLimit(*individual);
        if (const auto shared = spend->optionalObject("sharedLimit"))
            control.sharedLimit = readLimit(*shared);
        payload.spendControl = control;
    }
    return payload;
}

// Uses the single `now` for fetchedAt and for each relative reset, so the dates within one
// snapshot agree with each other.
AgentUsageSnapshot CodexUsagePayload::snapshot(const std::optional<QString>& accountLabel,
                                               const QDateTime& now) const {
    Z_TRACE();
    AgentUsageSnapshot result;
    result.accountLabel = email ? email : accountLabel;
    result.planLabel = planLabel(planType);
    result.fetchedAt = now;

    if (rateLimit) {
        // "Session" and "Weekly" are only fallbacks for a window without a usable length. A
        // primary window of 604800 seconds is titled "Weekly", yet keeps the id "primary".
        appendWindow(result.lanes, QStringLiteral("primary"), QStringLiteral("Session"),
                     rateLimit->primaryWindow, now);
        appendWindow(result.lanes, QStringLiteral("secondary"), QStringLiteral("Weekly"),
                     rateLimit->secondaryWindow, now);
    }
    if (additionalRateLimits) {
        // The index is the position in the answer, counting skipped limits too: if the first has
        // no percentage and the second no id, the second becomes "additional-1".
        for (qsizetype i = 0; i < additionalRateLimits->size(); ++i) {
            const AdditionalLimit& limit = (*additionalRateLimits)[i];
            if (!limit.window.usedPercent)
                continue;
            // The limit's own name comes first, then a title from its window length, then the
            // fixed text.
            const QString title =
                limit.displayName
                    ? *limit.displayName
                    : windowTitle(limit.window.limitWindowSeconds).value_or(QStringLiteral("Extra limit"));
            result.lanes.append(AgentUsageLane{limit.id.value_or(QStringLiteral("additional-%1").arg(i)),
                                               title, *limit.window.usedPercent, resetDate(limit.window, now),
                                               AgentUsageLane::Kind::quota, false});
        }
    }
    // The individual limit is chosen by its presence alone. If it is there without a percentage,
    // no spend lane appears, even when the shared limit has one.
    if (spendControl) {
        const auto& limit =
            spendControl->individualLimit ? spendControl->individualLimit : spendControl->sharedLimit;
        if (limit && limit->usedPercent) {
            const std::optional<QDateTime> resetsAt =
                limit->resetAt ? AgentUsageHTTP::dateFromSeconds(epoch(), *limit->resetAt) : std::nullopt;
            result.lanes.append(AgentUsageLane{QStringLiteral("spend"), QStringLiteral("Spend limit"),
                                               *limit->usedPercent, resetsAt, AgentUsageLane::Kind::budget,
                                               false});
        }
    }
    return result;
}

// Divisions are whole, so a length is rounded down to its unit: 300 gives "5m limit", 5400 gives
// "1h limit".
std::optional<QString> CodexUsagePayload::windowTitle(const std::optional<qint64>& seconds) {
    if (!seconds || *seconds < 1)
        return std::nullopt;
    const qint64 s = *seconds;
    if (s < 3600)
        return QStringLiteral("%1m limit").arg(s / 60);
    if (s < 86400)
        return QStringLiteral("%1h limit").arg(s / 3600);
    // Compared in whole hours, so a few extra seconds do not spoil a match: 86400 to 89999 are all
    // "Daily". 720 and 744 hours are months of 30 and 31 days. Other lengths are given in whole
    // days: 172800 is 48 hours, hence "2d limit".
    const qint64 hours = s / 3600;
    if (hours == 24)
        return QStringLiteral("Daily");
    if (hours == 168)
        return QStringLiteral("Weekly");
    if (hours == 720 || hours == 744)
        return QStringLiteral("Monthly");
    return QStringLiteral("%1d limit").arg(s / 86400);
}

std::optional<QString> CodexUsagePayload::planLabel(const std::optional<QString>& plan) {
    Z_TRACE_FREE();
    if (!plan || plan->isEmpty())
        return std::nullopt;
    static const char* const known[] = {"Free", "Plus", "Pro", "Team", "Business", "Enterprise"};
    // Returns the table's spelling, so "ENTERPRISE" gives "Enterprise". Only white space separates
    // words in the fallback: "pro_max" would become "Pro_max".
    for (const char* label : known)
        if (plan->compare(QLatin1String(label), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(label);
    return capitalizingWords(*plan);
}

QString CodexUsagePayload::capitalizingWords(const QString& text) {
    QString result;
    result.reserve(text.size());
    // Starts true so that the first letter is raised without a space before it. White space is
    // copied as it stands, so runs of spaces survive.
    bool wordStart = true;
    for (const QChar c : text) {
        if (c.isSpace()) {
            result += c;
            wordStart = true;
        } else {
            result += wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        }
    }
    return result;
}
