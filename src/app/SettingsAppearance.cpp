/*
 * Converts appearance choices to raw strings and back, both ways through the same name tables, so
 * the directions cannot disagree.
 */
#include "app/SettingsAppearance.h"

namespace SettingsAppearance {

namespace {
// Exact, case-sensitive match: "thin" finds its value, "Thin" gives nullopt.
template <typename E, size_t N> std::optional<E> find(const std::array<E, N>& cases, const QString& raw) {
    for (E value : cases)
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}
} // namespace

QString rawValue(SettingsAppearanceWindowTranslucentBackground value) {
    // Indexed by the enumerator's number (2 gives "regular"), so the order must follow the enum's.
    static const char* const names[] = {"ultraThin", "thin", "regular", "thick", "ultraThick"};
    return QLatin1String(names[int(value)]);
}

QString rawValue(SettingsAppearanceSidebarActiveStyle value) {
    static const char* const names[] = {"none",        "spinner",     "angularShimmer",
                                        "linearSweep", "pulseBorder", "backgroundPulse"};
    return QLatin1String(names[int(value)]);
}

template <> std::optional<SettingsAppearanceWindowTranslucentBackground> fromRaw(const QString& raw) {
    return find(allBackgrounds, raw);
}

template <> std::optional<SettingsAppearanceSidebarActiveStyle> fromRaw(const QString& raw) {
    return find(allActiveStyles, raw);
}

} // namespace SettingsAppearance
