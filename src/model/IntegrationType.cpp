/*
 * Converts a kind to its stored text and back; the reverse lookup compares against `rawValue`, so
 * both directions share one spelling.
 */
#include "model/IntegrationType.h"

namespace IntegrationTypes {

QString rawValue(IntegrationType type) {
    switch (type) {
    case IntegrationType::github:
        return QStringLiteral("github");
    case IntegrationType::linear:
        return QStringLiteral("linear");
    }
    return {};
}

std::optional<IntegrationType> fromRaw(const QString& raw) {
    for (IntegrationType type : all)
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

} // namespace IntegrationTypes
