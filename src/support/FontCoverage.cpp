#include "support/FontCoverage.h"

#include "support/Log.h"

#include <fontconfig/fontconfig.h>

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace FontCoverage {

namespace {

constexpr char32_t codePoints = 0x110000;
constexpr char32_t pageSize = 256;
using Page = std::array<quint32, pageSize / 32>; // one bit a code point

// Kept for the life of the process, by page of 256 code points: most pages
// no face draws anything of, or draws all of, so only the few mixed ones
// are kept bit by bit (some 20 KB where every bit would take 136 KB).
struct Coverage {
    // What each page is: none, all, or its mixed page's index + 2.
    static constexpr quint16 none = 0, all = 1;
    bool known = false;
    std::vector<quint16> pages;
    std::vector<Page> mixed;
    QByteArray fingerprint;
};

Coverage readCoverage() {
    Coverage coverage;
    QElapsedTimer clock;
    clock.start();
    // The configuration Qt's font database uses, with the application's own
    // faces in it, held while its sets are read. Its sets are read in place:
    // a listing (FcFontList) would copy every face's coverage first.
    const std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcConfigReference(nullptr),
                                                                       FcConfigDestroy);
    if (!config)
        return coverage;
    std::vector<FcPattern*> fonts;
    for (const FcSetName name : {FcSetSystem, FcSetApplication})
        if (const FcFontSet* set = FcConfigGetFonts(config.get(), name))
            fonts.insert(fonts.end(), set->fonts, set->fonts + set->nfont);
    if (fonts.empty())
        return coverage;
    std::vector<quint32> bits(codePoints / 32, 0); // the union, while it is made
    std::array<FcChar32, FC_CHARSET_MAP_SIZE> map{};
    QByteArrayList faces;
    faces.reserve(qsizetype(fonts.size()));
    for (FcPattern* font : fonts) {
        FcChar8* file = nullptr;
        int index = 0, version = 0;
        FcPatternGetString(font, FC_FILE, 0, &file);
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FcPatternGetInteger(font, FC_FONTVERSION, 0, &version);
        faces << QByteArray(file ? reinterpret_cast<const char*>(file) : "") + ':' +
                     QByteArray::number(index) + ':' + QByteArray::number(version);
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !charset)
            continue;
        FcChar32 next = 0;
        for (FcChar32 base = FcCharSetFirstPage(charset, map.data(), &next); base != FC_CHARSET_DONE;
             base = FcCharSetNextPage(charset, map.data(), &next)) {
            // A page is 256 code points, FC_CHARSET_MAP_SIZE words of 32.
            if (base >= codePoints)
                break;
            for (size_t w = 0; w < map.size(); ++w)
                bits[base / 32 + w] |= map[w];
        }
    }
    // In an order of their own: the configuration's may change with its
    // caches. A face listed twice is one face.
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    // A digest that tells one set of faces from another, not a secret:
    // BLAKE2b reads the 136 KiB of coverage several times faster than SHA-256.
    QCryptographicHash fingerprint(QCryptographicHash::Blake2b_256);
    fingerprint.addData(faces.join('\n'));
    fingerprint.addData(
        QByteArrayView(reinterpret_cast<const char*>(bits.data()), qsizetype(bits.size() * sizeof(quint32))));
    coverage.fingerprint = fingerprint.result().toHex();
    coverage.pages.assign(codePoints / pageSize, Coverage::none);
    for (size_t p = 0; p < coverage.pages.size(); ++p) {
        Page page;
        std::copy_n(bits.begin() + qsizetype(p * page.size()), page.size(), page.begin());
        if (std::all_of(page.begin(), page.end(), [](quint32 word) { return word == 0; }))
            continue;
        if (std::all_of(page.begin(), page.end(), [](quint32 word) { return word == ~quint32(0); })) {
            coverage.pages[p] = Coverage::all;
            continue;
        }
        coverage.pages[p] = quint16(coverage.mixed.size() + 2);
        coverage.mixed.push_back(page);
    }
    coverage.known = true;
    Z_LOG_DEBUG(
        QStringLiteral("font coverage of %1 faces read in %2 ms").arg(faces.size()).arg(clock.elapsed()));
    return coverage;
}

// Read once by the first thread that asks; one that asks meanwhile reads it
// too rather than wait (a few milliseconds), and the first read stays.
// Never freed: readers on any thread need no lock.
std::atomic<const Coverage*> published{nullptr};

const Coverage& coverage() {
    if (const Coverage* known = published.load(std::memory_order_acquire))
        return *known;
    auto read = std::make_unique<Coverage>(readCoverage());
    const Coverage* expected = nullptr;
    if (published.compare_exchange_strong(expected, read.get(), std::memory_order_acq_rel))
        return *read.release();
    return *expected;
}

} // namespace

bool isDrawn(char32_t c) {
    const Coverage& faces = coverage();
    if (!faces.known || c >= codePoints)
        return true;
    const quint16 page = faces.pages[c / pageSize];
    if (page == Coverage::none || page == Coverage::all)
        return page == Coverage::all;
    return (faces.mixed[page - 2][c % pageSize / 32] >> (c % 32)) & 1;
}

QByteArray facesFingerprint() {
    return coverage().fingerprint;
}

QString emojiFamily() {
    static const QString family = [] {
        FcConfig* config = FcConfigGetCurrent();
        const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
            FcNameParse(reinterpret_cast<const FcChar8*>("emoji")), FcPatternDestroy);
        if (!config || !pattern)
            return QString();
        FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
            FcFontMatch(config, pattern.get(), &result), FcPatternDestroy);
        FcChar8* name = nullptr;
        FcCharSet* charset = nullptr;
        // A face that draws a smiling face: not a text face the alias fell back to.
        if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &name) != FcResultMatch ||
            FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &charset) != FcResultMatch ||
            !FcCharSetHasChar(charset, 0x1F600))
            return QString();
        return QString::fromUtf8(reinterpret_cast<const char*>(name));
    }();
    return family;
}

} // namespace FontCoverage
