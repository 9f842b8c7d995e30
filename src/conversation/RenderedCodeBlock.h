#pragma once

// The display form of one fenced code block: its line count and, for long
// blocks, the first 40 lines shown while collapsed.

#include <QString>

#include <optional>

struct RenderedCodeBlock {
    static constexpr int collapsedLineLimit = 40;

    std::optional<QString> language;
    QString source;
    std::optional<QString> collapsedSource;
    qint64 lineCount = 1;

    RenderedCodeBlock() = default;
    RenderedCodeBlock(std::optional<QString> language, QString source);

    friend bool operator==(const RenderedCodeBlock&, const RenderedCodeBlock&) = default;
};
