#include "integrations/GithubDiffParser.h"

#include "support/Log.h"

#include <limits>

namespace {

// A signed decimal integer, the whole text and nothing else (no blanks).
std::optional<qint64> decimal(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulated negatively, so the most negative value fits too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

// The start of a "-a,b" or "+c,d" piece without its sign: the text before
// the first comma that leaves something, else 1.
qint64 startOf(QStringView piece) {
    for (QStringView part : piece.mid(1).split(u',', Qt::SkipEmptyParts))
        return decimal(part).value_or(1);
    return 1;
}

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
    change.isBinary = !file.patch.has_value();
    change.insertions = file.additions;
    change.deletions = file.deletions;
    if (file.patch)
        change.hunks = hunks(*file.patch);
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

QList<GitDiffHunk> hunks(QStringView patch) {
    Z_TRACE();
    QList<GitDiffHunk> result;
    std::optional<QString> header;
    QList<GitDiffLine> lines;
    qint64 oldNumber = 0;
    qint64 newNumber = 0;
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
            header = line.toString();
            std::tie(oldNumber, newNumber) = parseHeader(line);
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
            made.newNumber = newNumber++;
        } else if (line.startsWith(u'-')) {
            made.kind = GitDiffLine::Kind::deletion;
            made.oldNumber = oldNumber++;
        } else {
            made.kind = GitDiffLine::Kind::context;
            made.oldNumber = oldNumber++;
            made.newNumber = newNumber++;
        }
        lines.append(std::move(made));
    }
    flush();
    return result;
}

std::pair<qint64, qint64> parseHeader(QStringView header) {
    Z_TRACE();
    qint64 oldStart = 1;
    qint64 newStart = 1;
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
    return {oldStart, newStart};
}

} // namespace GithubDiffParser
