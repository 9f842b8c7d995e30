// Times the palette's match score over 100,000 generated conversation and
// pull-request titles (about one in twenty not plain ASCII) for four kinds
// of query: one that begins titles, one that starts a word, one inside a
// word and one whose letters are scattered. Beside it, as the anchor, a
// case-insensitive QString::contains of the same query on the same titles.
//
//   scripts/bench bench_palette_match [runs]
//
// The two take turns, run by run. Prints the median time of each, how many
// titles each accepts, and the ratio ours / anchor (below 1: faster).

#include "commands/PaletteRanking.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Builds `count` titles from word tables with a fixed seed, so a repeated run of one build scores
// the same texts and its times can be compared. The queries in main depend on these words, so a
// change to a table can change which titles they match.
QStringList titles(int count) {
    const char* verbs[] = {"Fix",       "Add",      "Refactor", "Update",  "Remove",          "Investigate",
                           "Implement", "Improve",  "Document", "Migrate", "Speed up",        "Debug",
                           "Rename",    "Clean up", "Review",   "Explain", "Write tests for", "Port"};
    const char* objects[] = {"the login flow",      "flaky test in GitStatusReader",
                             "dark mode toggle",    "memory leak in the transcript view",
                             "CI pipeline",         "settings window layout",
                             "token usage meter",   "branch list",
                             "keyboard shortcuts",  "README",
                             "database migration",  "API client retries",
                             "error messages",      "sidebar widgets",
                             "pull request filter", "crash on startup",
                             "build warnings",      "HTTP timeout handling",
                             "JSON decoding",       "update checker",
                             "cache invalidation",  "search indexing",
                             "onboarding screen",   "release notes"};
    const char* suffixes[] = {"",
                              "",
                              "",
                              " on Linux",
                              " for large repositories",
                              " (again)",
                              " before release",
                              " in v2",
                              " - follow-up",
                              " after review",
                              " with caching",
                              " per project"};
    const char* foreign[] = {"Überarbeitung der Tests",        "café menu crashes",
                             "naïve parser for résumé export", "emoji 🚀 picker in the input bar",
                             "日本語 input method support",    "Señal de cancelación ignorada"};
    const char* prompts[] = {"Can you look at why ", "Please ", "I want to ", "Help me "};
    // The operands of + below may be evaluated in any order, so a different compiler may hand the
    // draws out differently and build other titles from the same seed.
    std::mt19937 random(42);
    // Takes the table by reference to keep its array type, which std::size needs. Both bounds of
    // the distribution are inclusive, hence the - 1.
    const auto pick = [&](const auto& list) {
        return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(random)];
    };
    QStringList result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        // One draw from 0 to 99 sets the mix: 0 to 4 gives 5 %, 5 to 24 gives 20 %, and the
        // remaining 75 % are a verb, an object and a suffix.
        const int shape = std::uniform_int_distribution<int>(0, 99)(random);
        QString title;
        if (shape < 5) // not plain ASCII
            title = QString::fromUtf8(pick(verbs)) + QLatin1Char(' ') + QString::fromUtf8(pick(foreign));
        else if (shape < 25) // a first message, as untitled conversations show
            title = QString::fromUtf8(pick(prompts)) + QString::fromUtf8(pick(verbs)).toLower() +
                    QLatin1Char(' ') + QString::fromUtf8(pick(objects)) + QString::fromUtf8(pick(suffixes)) +
                    QStringLiteral(", it started after the last merge and I cannot tell what changed");
        else
            title = QString::fromUtf8(pick(verbs)) + QLatin1Char(' ') + QString::fromUtf8(pick(objects)) +
                    QString::fromUtf8(pick(suffixes));
        result.append(title);
    }
    return result;
}

// Sorts its own copy, so the caller's run order stays. An even count gives the upper middle value:
// 1, 2, 3, 4 gives index 2, which is 3. The list must not be empty, which main ensures with at
// least one run.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, and max raises that to one run. With the default 21
    // the median is the eleventh fastest.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    const QStringList texts = titles(100'000);
    // Counts titles, not characters: any_of stops at the first UTF-16 unit beyond ASCII. Each
    // entry of the foreign table has one, so this comes to about 5,000 of 100,000.
    qsizetype notAscii = 0;
    for (const QString& text : texts)
        notAscii += std::any_of(text.cbegin(), text.cend(), [](QChar ch) { return ch.unicode() >= 0x80; });

    struct Query {
        const char* kind;
        QString text;
    };
    // "fix" begins "Fix the login flow", "leak" starts a word of "memory leak", "igrat" sits
    // inside "Migrate", and the letters of "fxlgn" occur in order, but apart, in "Fix the login
    // flow". The anchor looks for an unbroken run of letters, so it finds nothing for the last.
    const Query queries[] = {{"prefix", QStringLiteral("fix")},
                             {"word", QStringLiteral("leak")},
                             {"inner", QStringLiteral("igrat")},
                             {"scattered", QStringLiteral("fxlgn")}};

    std::printf("matchScore over %lld titles (%lld not ASCII), median of %d runs\n", (long long)texts.size(),
                (long long)notAscii, runs);
    std::printf("%-10s %-8s %10s %9s %10s %9s %8s\n", "kind", "query", "ours ms", "matches", "anchor ms",
                "matches", "ratio");
    for (const Query& query : queries) {
        std::vector<double> ours, anchor;
        qsizetype oursMatches = 0, anchorMatches = 0;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            // Summing the results also gives the loop an outcome that is printed, so the compiler
            // cannot drop the calls being timed.
            qsizetype matches = 0;
            for (const QString& text : texts)
                matches += PaletteRanking::matchScore(query.text, text).has_value();
            ours.push_back(double(timer.nsecsElapsed()) / 1e6);
            oursMatches = matches;

            // Restarted so that the anchor's time leaves out the scoring pass just measured.
            timer.start();
            matches = 0;
            for (const QString& text : texts)
                matches += text.contains(query.text, Qt::CaseInsensitive);
            anchor.push_back(double(timer.nsecsElapsed()) / 1e6);
            anchorMatches = matches;
        }
        // The ratio divides the two medians, not run by run: 12 ms against 8 ms prints 1.50.
        const double o = median(ours), a = median(anchor);
        std::printf("%-10s %-8s %10.2f %9lld %10.2f %9lld %8.2f\n", query.kind,
                    qPrintable(QLatin1Char('"') + query.text + QLatin1Char('"')), o, (long long)oursMatches,
                    a, (long long)anchorMatches, o / a);
    }
    return 0;
}
