/*
 * Runs the agent's model listing, finds the table's header and cuts each following line at the
 * header's column positions. Control goes from run through parseTable, which gets a ColumnLayout
 * from the header and slices the lines with it, to records, which turns the rows into models.
 * Positions are counted in user-perceived characters and converted to UTF-16 offsets for each
 * line, so that a combined character in one row does not shift its later columns.
 */
#include "runners/PiModelsProbe.h"

#include "runners/TextLines.h"
#include "support/Log.h"
#include "support/TextTrim.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace PiModelsProbe {

namespace {

// Only provider, model and thinking are read as values, but the others mark where their neighbours
// end: without "context", a model's text could run on into the next column. The names are lower
// case because they are searched in a lower-cased header.
const char* const knownColumns[] = {"provider", "model", "context", "max-out", "thinking", "images"};

// Offsets (in UTF-16 units) at which each user-perceived character begins,
// ending with the text's length.
std::vector<qsizetype> characterBounds(const QString& text) {
    // There is one more entry than there are characters: "ab" gives 0, 1, 2 and an empty text
    // gives just 0. The extra entry lets a slice end at the end of the line, and characterCount
    // subtracts it.
    std::vector<qsizetype> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at >= 0 && at < text.size(); at = finder.toNextBoundary())
        bounds.push_back(at);
    bounds.push_back(text.size());
    return bounds;
}

qsizetype characterCount(const QString& text) {
    return qsizetype(characterBounds(text).size()) - 1;
}

bool isRule(const QString& trimmed) {
    return std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) {
        return c == QLatin1Char('-') || c == QLatin1Char('=') || c == QLatin1Char('+') ||
               c == QLatin1Char(' ');
    });
}

} // namespace

QString ColumnLayout::slice(const QString& line, const QString& column) const {
    Z_TRACE();
    auto it = std::find_if(starts.begin(), starts.end(), [&](const Column& c) { return c.name == column; });
    if (it == starts.end())
        return {};
    const std::vector<qsizetype> bounds = characterBounds(line);
    const qsizetype length = qsizetype(bounds.size()) - 1;
    // A line may be shorter than the header. For a column from 10 to 20, a line of 15 characters
    // gives characters 10 to 15, and one of 8 gives an empty text.
    const qsizetype end = it->end ? std::min(*it->end, length) : length;
    if (it->start >= end)
        return {};
    return TextTrim::keepingLineBreaks(line.mid(bounds[it->start], bounds[end] - bounds[it->start]));
}

std::optional<ColumnLayout> columnLayout(const QString& header) {
    Z_TRACE_FREE();
    const QString lower = header.toLower();
    ColumnLayout layout;
    for (const char* name : knownColumns) {
        const qsizetype at = lower.indexOf(QLatin1String(name));
        if (at >= 0)
            layout.starts.push_back(
                {QString::fromLatin1(name), characterCount(lower.left(at)), std::nullopt});
    }
    // A single column name may well occur in ordinary prose, so it does not make a header.
    if (layout.starts.size() < 2)
        return std::nullopt;
    std::stable_sort(layout.starts.begin(), layout.starts.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    // Ends depend on the sort above. For "provider  model  context" the starts are 0, 10 and 17,
    // so provider covers 0 to 10, model 10 to 17, and context stays open to the line's end.
    for (size_t i = 0; i + 1 < layout.starts.size(); ++i)
        layout.starts[i].end = layout.starts[i + 1].start;
    return layout;
}

std::vector<Row> parseTable(const QString& text) {
    Z_TRACE_FREE();
    const QStringList lines = TextLines::split(text);
    auto isHeader = [](const QString& line) {
        const QString lower = line.toLower();
        return lower.contains(QLatin1String("provider")) && lower.contains(QLatin1String("model"));
    };
    // The first line with both words counts as the header, and whatever is printed before it is
    // ignored.
    auto headerAt = std::find_if(lines.begin(), lines.end(), isHeader);
    if (headerAt == lines.end())
        return {};
    const QString header = *headerAt;
    const auto layout = columnLayout(header);
    if (!layout)
        return {};

    const QString provider = QStringLiteral("provider"), model = QStringLiteral("model"),
                  thinking = QStringLiteral("thinking");
    std::vector<Row> rows;
    for (auto it = headerAt + 1; it != lines.end(); ++it) {
        const QString& line = *it;
        // A header printed again further down is no model; only an exact repetition is recognised.
        if (line == header)
            continue;
        const QString trimmed = TextTrim::keepingLineBreaks(line);
        if (trimmed.isEmpty() || isRule(trimmed))
            continue;
        const QString providerText = layout->slice(line, provider);
        const QString modelText = layout->slice(line, model);
        // The slug needs both parts, so a line too short to reach the model column is dropped
        // here.
        if (providerText.isEmpty() || modelText.isEmpty())
            continue;
        // Without a thinking column the slice is empty and the model counts as not thinking.
        rows.push_back({providerText + QLatin1Char('/') + modelText, modelText,
                        layout->slice(line, thinking).toLower() == QLatin1String("yes")});
    }
    return rows;
}

std::vector<ProbedAgentModel> records(const std::vector<Row>& rows) {
    Z_TRACE_FREE();
    std::vector<ProbedAgentModel> out;
    for (const Row& row : rows) {
        QStringList efforts;
        std::optional<QString> defaultEffort;
        // The table only says yes or no, so every thinking model gets the same efforts; the others
        // get an empty list and no default.
        if (row.thinking) {
            efforts = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                       QStringLiteral("xhigh")};
            defaultEffort = QStringLiteral("medium");
        }
        out.push_back(ProbedAgentModel{row.slug,
                                       true,
                                       row.name.isEmpty() ? row.slug : row.name,
                                       std::move(efforts),
                                       std::move(defaultEffort),
                                       false,
                                       false,
                                       {},
                                       std::nullopt,
                                       {}});
    }
    return out;
}

QCoro::Task<ProbeProcess::Output> runProcess(QString binaryPath, QStringList arguments,
                                             std::chrono::milliseconds timeout) {
    Z_TRACE_FREE();
    co_return co_await ProbeProcess::run(std::move(binaryPath), std::move(arguments),
                                         QString::fromLatin1("pi"), timeout);
}

QCoro::Task<std::vector<ProbedAgentModel>> run(QString binaryPath, std::chrono::milliseconds timeout) {
    Z_TRACE_FREE();
    QStringList arguments;
    arguments << QStringLiteral("--list-models");
    const ProbeProcess::Output output =
        co_await runProcess(std::move(binaryPath), std::move(arguments), timeout);
    // Recent pi versions print the table on standard error.
    std::vector<Row> rows = parseTable(output.standardOutput);
    // Standard error is parsed only when standard output gave no rows, so the two are never
    // merged. A failed probe has already thrown at the await above.
    if (rows.empty())
        rows = parseTable(output.standardError);
    co_return records(rows);
}

} // namespace PiModelsProbe
