#pragma once

// A colour from the texts Linear gives for states and teams ("#5e6ad2").
// Deliberately narrow: six hexadecimal digits after spaces and tabs are
// trimmed and every "#" dropped; a leading "+" stands for a digit's place
// and "-" is read only as zero. No alpha, no short form, no names.

#include <QString>

#include <optional>

struct LinearColor {
    // sRGB components, 0 to 1.
    double red = 0;
    double green = 0;
    double blue = 0;

    static std::optional<LinearColor> fromHexString(const QString& text);

    friend bool operator==(const LinearColor&, const LinearColor&) = default;
};
