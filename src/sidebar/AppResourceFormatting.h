#pragma once

// The app-resources card's two texts, the same in every locale.

#include <QString>

namespace AppResourceFormatting {

// "3.3%" below 10, then whole numbers: "10%", "138%".
QString cpu(double percent);
// Whole mebibytes below 1024 ("301 MB"), then gibibytes with two decimals ("2.50 GB").
QString memory(quint64 bytes);

} // namespace AppResourceFormatting
