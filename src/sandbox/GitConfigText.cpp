/*
 * Turns git configuration text, and the quoted list of parameters, into callbacks without running
 * git. Both entry points walk the bytes once with an index and call the caller's function
 * synchronously in text order, keeping nothing between calls. The parameter walk relies on a
 * helper that unquotes one word and advances the shared index, and it stops at the first malformed
 * item. The file walk instead skips lines it can't read and carries the current section from key
 * to key.
 */
#include "sandbox/GitConfigText.h"

#include <cctype>

namespace GitConfigText {

namespace {

// The cast matters: passing a negative char to isspace is undefined, and bytes above 127 can be
// negative.
bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The single-quoted word at `at` ('\'' and '\!' joining quoted parts), with
// `at` moved past it; none where it is no such word.
std::optional<QByteArray> dequoted(const QByteArray& text, qsizetype& at) {
    // `at` changes only on success, so after a failure it still points at the start of the word.
    const qsizetype n = text.size();
    if (at >= n || text.at(at) != '\'')
        return std::nullopt;
    QByteArray word;
    for (qsizetype i = at + 1; i < n; ++i) {
        if (text.at(i) != '\'') {
            word += text.at(i);
            continue;
        }
        // A quote closes the word unless an escaped quote or "!" and a reopening quote follow. In
        // 'a'\''b' the quote at index 2 matches, a quote is added, and i goes to 5, so the loop
        // resumes at b: the word is a'b.
        if (i + 3 < n && text.at(i + 1) == '\\' && (text.at(i + 2) == '\'' || text.at(i + 2) == '!') &&
            text.at(i + 3) == '\'') {
            word += text.at(i + 2);
            i += 3;
            continue;
        }
        at = i + 1;
        return word;
    }
    return std::nullopt; // no closing quote
}

} // namespace

void forEachParameter(
    const QByteArray& text,
    const std::function<void(const QByteArray& key, const std::optional<QByteArray>& value)>& take) {
    const qsizetype n = text.size();
    qsizetype at = 0;
    while (at < n && isBlank(text.at(at)))
        ++at;
    while (at < n) {
        const std::optional<QByteArray> first = dequoted(text, at);
        if (!first)
            return;
        if (at >= n || isBlank(text.at(at))) {
            // 'key=value', or a bare 'key'.
            const qsizetype equals = first->indexOf('=');
            // The first '=' splits, so 'a.b=c=d' gives key a.b and value c=d. An empty value, as
            // in 'a.b=', stays distinct from no value.
            if (equals < 0)
                take(*first, std::nullopt);
            else
                take(first->left(equals), first->mid(equals + 1));
        } else if (text.at(at) == '=') {
            ++at;
            if (at >= n || isBlank(text.at(at))) {
                take(*first, std::nullopt);
            } else {
                const std::optional<QByteArray> value = dequoted(text, at);
                // A value with text glued to its closing quote ends the walk before its key is
                // reported.
                if (!value || (at < n && !isBlank(text.at(at))))
                    return;
                take(*first, *value);
            }
        } else {
            return;
        }
        while (at < n && isBlank(text.at(at)))
            ++at;
    }
}

void forEachEntry(const QByteArray& text, const std::function<void(const Entry&)>& take) {
    const qsizetype n = text.size();
    const auto skipLine = [&](qsizetype i) {
        while (i < n && text.at(i) != '\n')
            ++i;
        return i;
    };
    // One entry is reused for every key: section and subsection persist until the next header, so
    // a callback that keeps the data must copy it.
    Entry entry;
    qsizetype i = 0;
    while (i < n) {
        const char c = text.at(i);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '#' || c == ';') {
            i = skipLine(i);
        } else if (c == '[') {
            qsizetype end = i + 1;
            bool quoted = false;
            // A ']' inside quotes belongs to the subsection, as in [a "x]y"], and a backslash
            // there hides the next character, so an escaped quote does not end the quoting.
            while (end < n && text.at(end) != '\n' && (quoted || text.at(end) != ']')) {
                if (text.at(end) == '"')
                    quoted = !quoted;
                else if (quoted && text.at(end) == '\\')
                    ++end;
                ++end;
            }
            const QByteArray header = text.mid(i + 1, end - i - 1);
            const qsizetype quote = header.indexOf('"');
            entry.subsection.clear();
            if (quote >= 0) {
                entry.section = header.left(quote).trimmed().toLower();
                for (qsizetype k = quote + 1; k < header.size() && header.at(k) != '"'; ++k) {
                    if (header.at(k) == '\\' && k + 1 < header.size())
                        ++k;
                    entry.subsection += header.at(k);
                }
            } else {
                const QByteArray name = header.trimmed().toLower();
                // Without quotes the first dot splits and everything is lower case: [A.B.c] gives
                // section a, subsection b.c. The quoted form keeps the subsection's case.
                const qsizetype dot = name.indexOf('.');
                entry.section = dot < 0 ? name : name.left(dot);
                if (dot >= 0)
                    entry.subsection = name.mid(dot + 1);
            }
            // Scanning resumes just after the ']', so a key on the header's own line is read too.
            // The index may pass n, which ends the loop.
            i = end + 1;
        } else if (std::isalnum(uchar(c))) {
            qsizetype k = i;
            while (k < n && (std::isalnum(uchar(text.at(k))) || text.at(k) == '-'))
                ++k;
            entry.key = text.mid(i, k - i).toLower();
            while (k < n && (text.at(k) == ' ' || text.at(k) == '\t'))
                ++k;
            entry.value.clear();
            if (k < n && text.at(k) == '=') {
                ++k;
                bool quoted = false;
                // Unquoted blanks wait here until another character follows: inner ones are kept,
                // while trailing ones, including the '\r' of a CRLF line, are dropped.
                QByteArray spaces;
                while (k < n && text.at(k) != '\n') {
                    const char v = text.at(k);
                    if (v == '\\' && k + 1 < n) {
                        const char next = text.at(k + 1);
                        k += 2;
                        if (next == '\n')
                            continue;
                        if (next == '\r' && k < n && text.at(k) == '\n') {
                            ++k;
                            continue;
                        }
                        entry.value += spaces;
                        spaces.clear();
                        entry.value += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next;
                        continue;
                    }
                    ++k;
                    if (v == '"') {
                        quoted = !quoted;
                    } else if (!quoted && (v == '#' || v == ';')) {
                        // This leaves k on the line break, which ends the value loop.
                        k = skipLine(k);
                    } else if (!quoted && (v == ' ' || v == '\t' || v == '\r')) {
                        if (!entry.value.isEmpty())
                            spaces += v;
                    } else {
                        entry.value += spaces;
                        spaces.clear();
                        entry.value += v;
                    }
                }
            } else {
                // A key without '=' counts as true, whereas "key =" gives an empty value.
                entry.value = "true";
            }
            take(entry);
            i = skipLine(k);
        } else {
            i = skipLine(i);
        }
    }
}

} // namespace GitConfigText
