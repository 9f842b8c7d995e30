/*
 * Converts the appearance settings between enum values, stored names and titles, and decides which
 * window material applies. Names and titles are arrays indexed by the enum's numeric value;
 * fromRaw() searches the listed cases for an exact match, so a name changed here no longer matches
 * settings saved under the old one.
 */
#include "shell/SettingsAppearance.h"

namespace SettingsAppearance {

namespace {
// E selects the rawValue() overload, so one search serves both enums; unknown text or different
// letter case gives no value.
template <typename E, size_t N> std::optional<E> find(const std::array<E, N>& cases, const QString& raw) {
    for (E value : cases)
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}
} // namespace

QString rawValue(SettingsAppearanceWindowTranslucentBackground value) {
    // Must stay in the enum's order, as must the titles below: index 2 is stored as "regular" and
    // shown as "Regular".
    static const char* const names[] = {"ultraThin", "thin", "regular", "thick", "ultraThick"};
    return QLatin1String(names[int(value)]);
}

QString rawValue(SettingsAppearanceSidebarActiveStyle value) {
    static const char* const names[] = {"none",        "spinner",     "angularShimmer",
                                        "linearSweep", "pulseBorder", "backgroundPulse"};
    return QLatin1String(names[int(value)]);
}

QString title(SettingsAppearanceWindowTranslucentBackground value) {
    static const char* const titles[] = {"Ultra Thin", "Thin", "Regular", "Thick", "Ultra Thick"};
    return QLatin1String(titles[int(value)]);
}

QString title(SettingsAppearanceSidebarActiveStyle value) {
    static const char* const titles[] = {"None",         "Spinner",      "Angular Shimmer",
                                         "Linear Sweep", "Pulse Border", "Background Pulse"};
    return QLatin1String(titles[int(value)]);
}

// No value means no translucent material. With translucency on and thick chosen, low power mode
// yields none only if disableTranslucencyInLowPowerMode is also set; otherwise thick is returned.
std::optional<SettingsAppearanceWindowTranslucentBackground>
windowMaterial(bool useTranslucentWindow, SettingsAppearanceWindowTranslucentBackground material,
               bool disableTranslucencyInLowPowerMode, bool isLowPowerModeEnabled) {
    if (!useTranslucentWindow)
        return std::nullopt;
    if (disableTranslucencyInLowPowerMode && isLowPowerModeEnabled)
        return std::nullopt;
    return material;
}

template <> std::optional<SettingsAppearanceWindowTranslucentBackground> fromRaw(const QString& raw) {
    return find(allBackgrounds, raw);
}

template <> std::optional<SettingsAppearanceSidebarActiveStyle> fromRaw(const QString& raw) {
    return find(allActiveStyles, raw);
}

} // namespace SettingsAppearance
