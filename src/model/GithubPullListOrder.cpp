/*
 * Orders pull requests by repository name and, within one repository, by descending number. An ICU
 * collator compares the names, with code point order as the tie-break and as the fallback when no
 * collator can be made. For a list, the distinct names are first turned into integer ranks, and
 * the rows are then sorted by comparing those integers.
 */
#include "model/GithubPullListOrder.h"

#include "model/GithubContentFilter.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"

#include <QHash>
#include <QLocale>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

namespace GithubPullListOrder {

namespace {

// The current locale's collation, case-insensitive (secondary strength),
// digit runs by value; made through ICU itself, as QCollator drops numeric
// mode under some locale settings (C.UTF-8). No language set: English.
class NameCollator {
public:
    NameCollator() {
        QLocale locale;
        // The C locale names no language, so English rules stand in for it; another locale passes
        // its own name, such as "de_DE".
        const QString name = locale.language() == QLocale::C ? QStringLiteral("en_US") : locale.name();
        UErrorCode status = U_ZERO_ERROR;
        m_collator.reset(icu::Collator::createInstance(icu::Locale(name.toLatin1().constData()), status));
        // A failed creation leaves the pointer null, which before() reads as the sign to use code
        // point order alone.
        if (U_FAILURE(status))
            m_collator.reset();
        if (m_collator) {
            m_collator->setStrength(icu::Collator::SECONDARY);
            m_collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        }
    }
    // Names it holds equal go by code point.
    bool before(const QString& a, const QString& b) const {
        if (m_collator) {
            UErrorCode status = U_ZERO_ERROR;
            // QString and ICU both use UTF-16, so the text is compared in place without
            // conversion; the lengths are counted in 16-bit units.
            const UCollationResult order =
                m_collator->compare(reinterpret_cast<const UChar*>(a.utf16()), int32_t(a.size()),
                                    reinterpret_cast<const UChar*>(b.utf16()), int32_t(b.size()), status);
            // "Repo" and "repo" are equal at secondary strength, so they fall through to the code
            // point comparison. That way two different names never tie, and the order does not
            // depend on the input.
            if (U_SUCCESS(status) && order != UCOL_EQUAL)
                return order == UCOL_LESS;
        }
        return GithubContentFilter::codePointLess(a, b);
    }

private:
    std::unique_ptr<icu::Collator> m_collator;
};

} // namespace

// Builds a collator for this one comparison; for many names use repositoryRanks(), which builds it
// once.
bool repositoryBefore(const QString& a, const QString& b) {
    return NameCollator().before(a, b);
}

QHash<QString, int> repositoryRanks(const QList<QString>& names) {
    QHash<QString, int> rank;
    // The zeros are placeholders: this pass only drops duplicates, and the loop after the sort
    // sets the real ranks. For "repo10", "repo9", "repo10" it leaves two keys, which end as repo9
    // = 0 and repo10 = 1.
    for (const QString& name : names)
        rank.insert(name, 0);
    QStringList distinct = rank.keys();
    const NameCollator collator;
    std::sort(distinct.begin(), distinct.end(),
              [&](const QString& a, const QString& b) { return collator.before(a, b); });
    for (int i = 0; i < distinct.size(); ++i)
        rank[distinct[i]] = i;
    return rank;
}

void sort(std::vector<GithubPullRequest*>& pulls) {
    // Rank the distinct names once, so the collator runs per name, not per comparison.
    QList<QString> names;
    names.reserve(qsizetype(pulls.size()));
    for (const GithubPullRequest* pull : pulls)
        names.append(pull->repositoryName());
    const QHash<QString, int> rank = repositoryRanks(names);
    std::stable_sort(pulls.begin(), pulls.end(), [&](const GithubPullRequest* a, const GithubPullRequest* b) {
        // Names differing only in case have different ranks, so their rows form separate groups
        // instead of mixing by number. Within one rank, number 12 comes before number 7.
        const int ra = rank.value(a->repositoryName());
        const int rb = rank.value(b->repositoryName());
        if (ra != rb)
            return ra < rb;
        return a->number() > b->number();
    });
}

} // namespace GithubPullListOrder
