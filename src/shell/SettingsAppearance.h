#pragma once

// The two appearance options the configuration store keeps, stored by raw
// value (the case name, compared exactly).

#include <QString>

#include <array>
#include <optional>

// The window background's material, from the most see-through to the most opaque.
enum class SettingsAppearanceWindowTranslucentBackground { ultraThin, thin, regular, thick, ultraThick };

// What marks a sidebar row whose conversation is running.
enum class SettingsAppearanceSidebarActiveStyle {
    none,
    spinner,
    angularShimmer,
    linearSweep,
    pulseBorder,
    backgroundPulse
};

namespace SettingsAppearance {

inline constexpr std::array<SettingsAppearanceWindowTranslucentBackground, 5> allBackgrounds = {
    SettingsAppearanceWindowTranslucentBackground::ultraThin,
    SettingsAppearanceWindowTranslucentBackground::thin,
    SettingsAppearanceWindowTranslucentBackground::regular,
    SettingsAppearanceWindowTranslucentBackground::thick,
    SettingsAppearanceWindowTranslucentBackground::ultraThick};

inline constexpr std::array<SettingsAppearanceSidebarActiveStyle, 6> allActiveStyles = {
    SettingsAppearanceSidebarActiveStyle::none,
    SettingsAppearanceSidebarActiveStyle::spinner,
    SettingsAppearanceSidebarActiveStyle::angularShimmer,
    SettingsAppearanceSidebarActiveStyle::linearSweep,
    SettingsAppearanceSidebarActiveStyle::pulseBorder,
    SettingsAppearanceSidebarActiveStyle::backgroundPulse};

QString rawValue(SettingsAppearanceWindowTranslucentBackground value);
QString rawValue(SettingsAppearanceSidebarActiveStyle value);

// The titles the appearance settings show.
QString title(SettingsAppearanceWindowTranslucentBackground value);
QString title(SettingsAppearanceSidebarActiveStyle value);

// The material of the window's background, or none for the standard opaque
// background: opaque when translucency is off, or when it is to be off in
// Low Power Mode and the computer is in it.
std::optional<SettingsAppearanceWindowTranslucentBackground>
windowMaterial(bool useTranslucentWindow, SettingsAppearanceWindowTranslucentBackground material,
               bool disableTranslucencyInLowPowerMode, bool isLowPowerModeEnabled);

// Exactly a raw value; anything else (another letter case too) is no case.
template <typename E> std::optional<E> fromRaw(const QString& raw);
template <> std::optional<SettingsAppearanceWindowTranslucentBackground> fromRaw(const QString& raw);
template <> std::optional<SettingsAppearanceSidebarActiveStyle> fromRaw(const QString& raw);

} // namespace SettingsAppearance
