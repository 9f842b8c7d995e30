#pragma once

// How well a palette candidate matches the typed query. A lower score is a
// better match; no score means no match:
//   0  the query is empty, or the candidate begins with it
//   1  the query starts a word: the candidate holds a blank (U+0020 only)
//      followed by the query
//   2  the candidate holds the query elsewhere
//   3  the query's characters occur in the candidate in order
//
// Both texts are lower-cased (full, locale-independent) and brought to NFC.
// Characters are user-perceived ones: a match starts and ends on a grapheme
// cluster boundary of the candidate, so "e" does not match inside "e" with a
// combining accent, and the in-order walk steps over whole clusters. Nothing
// else is folded: blanks count as written, diacritics and widths stay.
//
// Main thread, or any one thread at a time per thread: the last query's
// preparation is kept per thread, since every candidate of one rebuild is
// scored against the same query. A candidate scored on every keystroke is
// prepared once (Candidate): lower-cased and split into clusters up front.

#include <QString>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Project;

class PaletteRanking {
public:
    // A candidate text made ready for scoring against many queries.
    class Candidate {
    public:
        Candidate() = default;
        explicit Candidate(const QString& text);

    private:
        friend class PaletteRanking;
        bool m_ascii = true;
        std::string m_lowered;               // a plain-ASCII text, lower-cased
        QString m_folded;                    // any other text, folded
        std::vector<qsizetype> m_boundaries; // the clusters of m_folded
    };

    // Whether a UTF-8 text is scored on its bytes as written (matchScoreAscii):
    // plain ASCII, without a carriage return.
    static bool isPlainAscii(std::string_view text);
    // The score of a plain-ASCII candidate in any case, with no prepared
    // copy: thousands of titles are scored from the buffer they were read
    // into. No trace per call.
    static std::optional<int> matchScoreAscii(const QString& query, std::string_view candidate);

    static std::optional<int> matchScore(const QString& query, const QString& candidate);
    // The same score of a prepared candidate. No trace per call: it runs for
    // thousands of candidates a keystroke, and the caller traces the pass.
    static std::optional<int> matchScore(const QString& query, const Candidate& candidate);
    // The better of the scores against the project's name and against
    // "New Conversation " followed by its name.
    static std::optional<int> projectMatchScore(const QString& query, const Project& project);
    static std::optional<int> projectMatchScore(const QString& query, const QString& projectName);

    // How many rows a ranked source lists at most.
    static constexpr qsizetype maxListed = 6;

    // The positions of the first `limit` of `count` candidates that score,
    // best first: by score, then by `before` (a tie-break over positions),
    // then in their own order. Only the kept ones are sorted.
    template <typename Score, typename Before>
    static std::vector<size_t> best(size_t count, qsizetype limit, Score score, Before before) {
        std::vector<std::pair<int, size_t>> scored;
        for (size_t i = 0; i < count; ++i)
            if (const std::optional<int> s = score(i))
                scored.emplace_back(*s, i);
        const auto comesFirst = [&](const std::pair<int, size_t>& a, const std::pair<int, size_t>& b) {
            if (a.first != b.first)
                return a.first < b.first;
            if (before(a.second, b.second))
                return true;
            if (before(b.second, a.second))
                return false;
            return a.second < b.second;
        };
        const size_t kept = std::min(scored.size(), size_t(limit));
        std::partial_sort(scored.begin(), scored.begin() + qsizetype(kept), scored.end(), comesFirst);
        std::vector<size_t> result;
        result.reserve(kept);
        for (size_t i = 0; i < kept; ++i)
            result.push_back(scored[i].second);
        return result;
    }
    // The tie-break of a list whose equal scores keep their own order.
    static bool noTieBreak(size_t, size_t) { return false; }
};
