/*
 * Scores candidates against a typed query along two paths with the same ranks: asciiScore compares
 * bytes when both texts are plain ASCII, clusterScore compares folded text with its cluster
 * boundaries. Both matchScore overloads and matchScoreAscii first take the query's forms from
 * prepared() and answer 0 for an empty one, because the two scorers count on at least one
 * character. They differ in when the candidate is lower-cased: on each call, or once in a
 * Candidate.
 */
#include "commands/PaletteRanking.h"

#include "model/Project.h"
#include "support/Log.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The query, lower-cased and composed, in the forms the two paths need.
struct PreparedQuery {
    // The query as typed, which prepared() compares to tell whether its last result still fits.
    QString raw;
    QString text;
    QString word; // a blank followed by `text`
    QStringList clusters;
    bool ascii = false;
    // This and asciiWord are filled only when `ascii` is true.
    std::string asciiText;
    std::string asciiWord;
};

// Query and candidate both pass through here, so an "e" with a separate combining acute and a
// single "é" compare equal.
QString fold(const QString& text) {
    return text.toLower().normalized(QString::NormalizationForm_C);
}

// Holds both ends of the text, so neighbouring entries delimit the clusters: "abc" gives 0, 1, 2,
// 3. An empty text gives a lone 0 and so no cluster.
std::vector<qsizetype> clusterBoundaries(const QString& text) {
    std::vector<qsizetype> boundaries;
    boundaries.push_back(0);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        boundaries.push_back(at);
    if (boundaries.back() != text.size())
        boundaries.push_back(text.size());
    return boundaries;
}

// The reference points at the thread's one cached entry; a later call on the same thread with
// another query overwrites what it refers to.
const PreparedQuery& prepared(const QString& query) {
    thread_local PreparedQuery last;
    thread_local bool valid = false;
    // Without `valid`, a first call with an empty query would take the untouched entry for a
    // prepared one.
    if (valid && last.raw == query)
        return last;
    PreparedQuery next;
    next.raw = query;
    next.text = fold(query);
    next.word = QLatin1Char(' ') + next.text;
    const std::vector<qsizetype> bounds = clusterBoundaries(next.text);
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        next.clusters.append(next.text.mid(bounds[i], bounds[i + 1] - bounds[i]));
    next.ascii = true;
    for (const QChar ch : std::as_const(next.text))
        if (ch.unicode() >= 0x80) {
            next.ascii = false;
            break;
        }
    if (next.ascii) {
        next.asciiText = next.text.toStdString();
        next.asciiWord = ' ' + next.asciiText;
    }
    last = std::move(next);
    valid = true;
    return last;
}

// Candidates of plain ASCII (most titles) are all single-unit clusters
// (a carriage return is left to the general path: CR LF is one cluster),
// their lower case is A-Z shifted and they are already composed.
bool lowerAscii(const QString& candidate, std::string& out) {
    // On false, `out` is left partly written, and the caller must not score it.
    const qsizetype n = candidate.size();
    out.resize(size_t(n));
    const QChar* in = candidate.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ch = in[i].unicode();
        if (ch >= 0x80 || ch == u'\r')
            return false;
        out[size_t(i)] = char(ch >= u'A' && ch <= u'Z' ? ch + 32 : ch);
    }
    return true;
}

// Tests run from best to worst and the first hit is the score. For the query "nc", "ncurses" gives
// 0, "my nc" 1, "sync" 2 and "new conversation" 3.
std::optional<int> asciiScore(const PreparedQuery& q, std::string_view c) {
    const std::string_view text = q.asciiText;
    if (text.size() > c.size())
        return std::nullopt;
    if (c.starts_with(text))
        return 0;
    if (c.find(q.asciiWord) != std::string_view::npos)
        return 1;
    if (c.find(text) != std::string_view::npos)
        return 2;
    size_t cursor = 0;
    for (const char ch : c)
        if (ch == text[cursor] && ++cursor == text.size())
            return 3;
    return std::nullopt;
}

std::optional<int> clusterScore(const PreparedQuery& q, const QString& c,
                                const std::vector<qsizetype>& bounds) {
    if (q.text.size() > c.size())
        return std::nullopt;
    // One entry more than the text has units, because the end of the text is a boundary too.
    std::vector<bool> isBoundary(size_t(c.size()) + 1, false);
    for (const qsizetype at : bounds)
        isBoundary[size_t(at)] = true;
    // Some occurrence of `needle` that starts and ends on a cluster boundary.
    const auto holds = [&](const QString& needle) {
        // The search moves on by one unit, so a hit that cuts through a cluster does not hide a
        // later or overlapping one that fits.
        for (qsizetype at = c.indexOf(needle); at >= 0; at = c.indexOf(needle, at + 1))
            if (isBoundary[size_t(at)] && isBoundary[size_t(at + needle.size())])
                return true;
        return false;
    };
    if (c.startsWith(q.text) && isBoundary[size_t(q.text.size())])
        return 0;
    if (holds(q.word))
        return 1;
    if (holds(q.text))
        return 2;
    const QStringView view(c);
    // The walk returns as soon as the last query cluster is found, so `cursor` never indexes past
    // the list.
    qsizetype cursor = 0;
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        if (view.mid(bounds[i], bounds[i + 1] - bounds[i]) == q.clusters[cursor] &&
            ++cursor == q.clusters.size())
            return 3;
    return std::nullopt;
}

} // namespace

std::optional<int> PaletteRanking::matchScore(const QString& query, const QString& candidate) {
    Z_TRACE();
    const PreparedQuery& q = prepared(query);
    if (q.text.isEmpty())
        return 0;
    thread_local std::string lowered;
    if (lowerAscii(candidate, lowered)) {
        // A query that is not ASCII once folded has a character no ASCII
        // candidate holds.
        if (!q.ascii)
            return std::nullopt;
        return asciiScore(q, lowered);
    }
    const QString folded = fold(candidate);
    return clusterScore(q, folded, clusterBoundaries(folded));
}

bool PaletteRanking::isPlainAscii(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(text.begin(), text.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80 && ch != '\r'; });
}

// Relies on the caller having checked the candidate with isPlainAscii; the bytes are not checked
// again here.
std::optional<int> PaletteRanking::matchScoreAscii(const QString& query, std::string_view candidate) {
    const PreparedQuery& q = prepared(query);
    if (q.text.isEmpty())
        return 0;
    if (!q.ascii || q.asciiText.size() > candidate.size())
        return std::nullopt;
    // Most candidates lack the query's first letter in either case: they are
    // left without a copy.
    const char first = q.asciiText.front();
    // For a first character that is not a letter both forms are the same, and one search is
    // enough.
    const char upper = first >= 'a' && first <= 'z' ? char(first - 32) : first;
    if (candidate.find(first) == std::string_view::npos &&
        (upper == first || candidate.find(upper) == std::string_view::npos))
        return std::nullopt;
    // Kept per thread so that its capacity is reused from one candidate to the next.
    thread_local std::string lowered;
    lowered.resize(candidate.size());
    std::transform(candidate.begin(), candidate.end(), lowered.begin(),
                   [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; });
    return asciiScore(q, lowered);
}

// Fills one of the two forms: the lowered bytes, or the folded text with its boundaries. m_ascii
// tells matchScore which one to read.
PaletteRanking::Candidate::Candidate(const QString& text) {
    m_ascii = lowerAscii(text, m_lowered);
    if (m_ascii)
        return;
    m_lowered.clear();
    m_folded = fold(text);
    m_boundaries = clusterBoundaries(m_folded);
}

std::optional<int> PaletteRanking::matchScore(const QString& query, const Candidate& candidate) {
    const PreparedQuery& q = prepared(query);
    if (q.text.isEmpty())
        return 0;
    if (candidate.m_ascii) {
        if (!q.ascii)
            return std::nullopt;
        return asciiScore(q, candidate.m_lowered);
    }
    return clusterScore(q, candidate.m_folded, candidate.m_boundaries);
}

std::optional<int> PaletteRanking::projectMatchScore(const QString& query, const Project& project) {
    return projectMatchScore(query, project.name());
}

std::optional<int> PaletteRanking::projectMatchScore(const QString& query, const QString& projectName) {
    Z_TRACE();
    // Typing "new" gives a project named "Renewal" 2 by its name and 0 by the command text, so 0
    // is returned.
    const std::optional<int> byName = matchScore(query, projectName);
    const std::optional<int> byCommand = matchScore(query, QStringLiteral("New Conversation ") + projectName);
    if (byName && byCommand)
        return std::min(*byName, *byCommand);
    return byName ? byName : byCommand;
}
