#pragma once

// The answer of the Codex usage endpoint, which both Codex sources call (the
// CLI's sign-in and the ChatGPT web session), and how it becomes a snapshot.
//
// Read strictly but for the additional limits: a key of the wrong type fails
// the whole answer, while an additional limit takes what it can read and
// leaves the rest absent. Keys arrive in snake case and are read here in
// their camel-case form (AgentUsageHTTP converts them).

#include "model/AgentUsageSnapshot.h"
#include "support/JsonReader.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct CodexUsagePayload {
    struct Window {
        std::optional<double> usedPercent; // as sent, not clamped
        std::optional<qint64> limitWindowSeconds;
        std::optional<double> resetAfterSeconds;
        std::optional<double> resetAt; // seconds since 1970

        static Window read(const JsonReader& json);
    };

    struct RateLimit {
        std::optional<Window> primaryWindow;
        std::optional<Window> secondaryWindow;
    };

    struct SpendControl {
        struct Limit {
            std::optional<double> usedPercent;
            std::optional<double> resetAt;
        };
        std::optional<Limit> individualLimit;
        std::optional<Limit> sharedLimit;
    };

    struct AdditionalLimit {
        std::optional<QString> id;
        std::optional<QString> displayName; // "name", else "label"
        Window window;

        // Never fails: what cannot be read is absent.
        static AdditionalLimit read(const JsonReader& json);
    };

    std::optional<QString> email;
    std::optional<QString> planType;
    std::optional<RateLimit> rateLimit;
    std::optional<QList<AdditionalLimit>> additionalRateLimits;
    std::optional<SpendControl> spendControl;

    // Throws DecodeError where the answer does not fit.
    static CodexUsagePayload read(const JsonReader& json);

    // Lanes in order: primary, secondary, each additional limit, spend. The
    // answer's "email" wins over `accountLabel`. `now` dates the fetch and
    // the resets given as seconds from now.
    AgentUsageSnapshot snapshot(const std::optional<QString>& accountLabel,
                                const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    // The known plans by name, whatever their case; others word by word
    // capitalised; an absent or empty plan gives none.
    static std::optional<QString> planLabel(const std::optional<QString>& plan);

    // "5m limit", "5h limit", "Daily", "Weekly", "Monthly", "2d limit"; none
    // for an absent or non-positive length.
    static std::optional<QString> windowTitle(const std::optional<qint64>& seconds);

    // The forgiving reads of an additional limit: a string under `key` (none
    // when missing, null or of another type) and the "window" object.
    static std::optional<QString> string(const JsonReader& json, const char* key);
    static std::optional<Window> nestedWindow(const JsonReader& json);

    // Each white-space separated word with its first letter upper case and
    // the rest lower case ("plus" → "Plus", "PRO TEAM" → "Pro Team").
    static QString capitalizingWords(const QString& text);
};
