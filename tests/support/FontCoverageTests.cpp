#include "support/FontCoverage.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Whether any face of the font configuration draws `c`, asked of each face.
bool anyFaceDraws(const std::vector<FcCharSet*>& faces, char32_t c) {
    for (FcCharSet* charset : faces)
        if (FcCharSetHasChar(charset, c))
            return true;
    return false;
}

} // namespace

// The kept answer says what the faces themselves say, in pages no face
// draws, pages some face draws whole and pages drawn in part alike: the
// edges of pages, common scripts, private use, the last code point, and a
// code point every 251 across all of Unicode.
TEST(FontCoverage, SaysWhatTheConfigurationsFacesDraw) {
    const std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcConfigReference(nullptr),
                                                                       FcConfigDestroy);
    ASSERT_TRUE(config);
    std::vector<FcCharSet*> faces;
    for (const FcSetName name : {FcSetSystem, FcSetApplication})
        if (const FcFontSet* set = FcConfigGetFonts(config.get(), name))
            for (int f = 0; f < set->nfont; ++f) {
                FcCharSet* charset = nullptr;
                if (FcPatternGetCharSet(set->fonts[f], FC_CHARSET, 0, &charset) == FcResultMatch && charset)
                    faces.push_back(charset);
            }
    if (faces.empty())
        GTEST_SKIP() << "no faces in the font configuration";
    std::vector<char32_t> points{U'A',   0x00FF, 0x0100, 0x01FF,  0x0300,  0x0905,  0x4E2D,
                                 0xE000, 0xE0A0, 0xFFFD, 0x1F600, 0x1F44D, 0xF0000, 0x10FFFF};
    for (char32_t c = 0; c < 0x110000; c += 251)
        points.push_back(c);
    int drawn = 0;
    for (const char32_t c : points) {
        const bool expected = anyFaceDraws(faces, c);
        EXPECT_EQ(FontCoverage::isDrawn(c), expected) << std::hex << "U+" << unsigned(c);
        drawn += expected ? 1 : 0;
    }
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, int(points.size()));
    // Past Unicode nothing is known to cost more.
    EXPECT_TRUE(FontCoverage::isDrawn(0x110000));
}
