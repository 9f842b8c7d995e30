#include "integrations/GithubDiffParser.h"

#include "support/Log.h"

#include <limits>

namespace {

// A start line as a header writes it.
struct Start {
    enum class Kind { number, notANumber, outOfRange };
    Kind kind = Kind::notANumber;
    qint64 value = 0;
};

// A signed decimal integer, the whole text and nothing else (no blanks).
// Digits that do not fit are out of range, not "not a number".
Start decimal(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return {};
    // Accumulated negatively, so the most negative value fits too.
    qint64 value = 0;
    bool fits = true;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return {};
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10)
            fits = false;
        else
            value = value * 10 - digit;
    }
    if (!fits || (!negative && value == lowest))
        return {Start::Kind::outOfRange};
    return {Start::Kind::number, negative ? value : -value};
}

// The start of a "-a,b" or "+c,d" piece without its sign: the text before
// the first comma that leaves something, else 1. A line number is never
// negative, so a negative start is out of range like one too large.
Start startOf(QStringView piece) {
    for (QStringView part : piece.mid(1).split(u',', Qt::SkipEmptyParts)) {
        Start start = decimal(part);
        if (start.kind == Start::Kind::number && start.value < 0)
            return {Start::Kind::outOfRange};
        if (start.kind == Start::Kind::notANumber)
            return {Start::Kind::number, 1};
        return start;
    }
    return {Start::Kind::number, 1};
}

// Hands out line numbers from a start; once one would pass the largest
// number, the next request fails.
class LineCounter {
public:
    void reset(qint64 start) {
        m_next = start;
        m_exhausted = false;
    }
    std::optional<qint64> take() {
        if (m_exhausted)
            return std::nullopt;
        const qint64 number = m_next;
        m_exhausted = number == std::numeric_limits<qint64>::max();
        if (!m_exhausted)
            ++m_next;
        return number;
    }

private:
    qint64 m_next = 0;
    bool m_exhausted = false;
};

} // namespace

namespace GithubDiffParser {

QList<GitFileChange> fileChanges(const QList<GithubPullFilePayload>& files) {
    Z_TRACE();
    QList<GitFileChange> changes;
    changes.reserve(files.size());
    for (const GithubPullFilePayload& file : files)
        changes.append(fileChange(file));
    return changes;
}

GitFileChange fileChange(const GithubPullFilePayload& file) {
    Z_TRACE();
    GitFileChange change;
    change.path = file.filename;
    change.oldPath = file.previousFilename;
    change.status = status(file.status);
    change.staged = false;
    change.insertions = file.additions;
    change.deletions = file.deletions;
    // A patch whose numbers cannot be counted shows like one GitHub did not
    // send: the file without its diff.
    std::optional<QList<GitDiffHunk>> parsed;
    if (file.patch)
        parsed = hunks(*file.patch);
    change.isBinary = !parsed.has_value();
    if (parsed)
        change.hunks = std::move(*parsed);
    return change;
}

GitFileStatus status(QStringView githubStatus) {
    Z_TRACE();
    if (githubStatus == u"added" || githubStatus == u"copied")
        return GitFileStatus::added;
    if (githubStatus == u"removed")
        return GitFileStatus::deleted;
    if (githubStatus == u"renamed")
        return GitFileStatus::renamed;
    return GitFileStatus::modified;
}

std::optional<QList<GitDiffHunk>> hunks(QStringView patch) {
    Z_TRACE();
    QList<GitDiffHunk> result;
    std::optional<QString> header;
    QList<GitDiffLine> lines;
    LineCounter oldNumber;
    LineCounter newNumber;
    qint64 lineIndex = 0;

    const auto flush = [&] {
        Log::trace({}, std::nullopt, ZORVAN_FILE_ID, u"flush()");
        if (!header)
            return;
        result.append({result.size(), *header, std::move(lines)});
        lines = {};
    };

    // The piece after a final line feed is not a line of the file: numbering
    // it would show a line that neither side has.
    if (patch.endsWith(u'\n'))
        patch.chop(1);
    qsizetype start = 0;
    while (start <= patch.size()) {
        qsizetype end = patch.indexOf(u'\n', start);
        if (end < 0)
            end = patch.size();
        const QStringView line = patch.mid(start, end - start);
        start = end + 1;

        if (line.startsWith(u"@@")) {
            flush();
            const auto starts = parseHeader(line);
            if (!starts)
                return std::nullopt;
            header = line.toString();
            oldNumber.reset(starts->first);
            newNumber.reset(starts->second);
            continue;
        }
        // Text before the first hunk, and "\ No newline at end of file".
        if (!header || line.startsWith(u'\\'))
            continue;

        GitDiffLine made;
        made.index = lineIndex++;
        made.content = line.isEmpty() ? QString() : line.mid(1).toString();
        if (line.startsWith(u'+')) {
            made.kind = GitDiffLine::Kind::addition;
            made.newNumber = newNumber.take();
            if (!made.newNumber)
                return std::nullopt;
        } else if (line.startsWith(u'-')) {
            made.kind = GitDiffLine::Kind::deletion;
            made.oldNumber = oldNumber.take();
            if (!made.oldNumber)
                return std::nullopt;
        } else {
            made.kind = GitDiffLine::Kind::context;
            made.oldNumber = oldNumber.take();
            made.newNumber = newNumber.take();
            if (!made.oldNumber || !made.newNumber)
                return std::nullopt;
        }
        lines.append(std::move(made));
    }
    flush();
    return result;
}

std::optional<std::pair<qint64, qint64>> parseHeader(QStringView header) {
    Z_TRACE();
    Start oldStart{Start::Kind::number, 1};
    Start newStart{Start::Kind::number, 1};
    int markers = 0;
    // The section text after the closing "@@" may hold anything ("f(-x)").
    for (QStringView piece : header.split(u' ', Qt::SkipEmptyParts)) {
        if (piece == u"@@" && ++markers == 2)
            break;
        if (piece.startsWith(u'-'))
            oldStart = startOf(piece);
        else if (piece.startsWith(u'+'))
            newStart = startOf(piece);
    }
    if (oldStart.kind != Start::Kind::number || newStart.kind != Start::Kind::number)
        return std::nullopt;
    return std::make_pair(oldStart.value, newStart.value);
}

} // namespace GithubDiffParser
