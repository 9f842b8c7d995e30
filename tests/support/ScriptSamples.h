#pragma once

// Ordinary text in many scripts, as a long reply or a pasted note holds it:
// one sentence per script, repeated to the size asked for. The sentences
// hold no markdown, so a test can add its own around them. And a long reply
// of English paragraphs that wrap.

#include <QString>
#include <QStringList>

#include <algorithm>
#include <string_view>
#include <vector>

namespace ScriptSamples {

struct Sample {
    const char* name;
    QString sentence;
};

inline std::vector<Sample> sentences() {
    return {
        {"Hindi", QString::fromUtf8("हिन्दी भारत की एक प्रमुख भाषा है और इसे देवनागरी लिपि में लिखा जाता है। ")},
        {"Thai", QString::fromUtf8("ภาษาไทยเป็นภาษาราชการของประเทศไทย และมีผู้พูดหลายสิบล้านคนทั่วโลก ")},
        {"Arabic",
         QString::fromUtf8("اللُّغَةُ العَرَبِيَّةُ هي لغة رسمية في كثير من الدول، ويتحدث بها ملايين الناس. ")},
        {"Hebrew", QString::fromUtf8("בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ. ")},
        {"Chinese",
         QString::fromUtf8("中文是世界上使用人数最多的语言之一，汉字有着悠久的历史和丰富的文化。")},
        {"Vietnamese",
         QString::fromUtf8("Tiếng Việt là ngôn ngữ chính thức của Việt Nam, có sáu thanh điệu khác nhau. ")},
        {"French",
         QString::fromUtf8("Le garçon était déjà à l'hôpital où il a reçu un cœur tout neuf, dit-elle. ")},
        // Thirteen letters and an emoji, as a note of 5,100 bytes holds 300.
        {"English with emoji", QString::fromUtf8("The build is 🎉Tests are ok 🚀Shipping now 👍Good job all "
                                                 "😀Next release 🔥")},
    };
}

// `sentence` repeated to about `bytes` of UTF-8, whole sentences only.
inline QString repeatedTo(const QString& sentence, qsizetype bytes) {
    return sentence.repeated(std::max<qsizetype>(1, bytes / sentence.toUtf8().size()));
}

// How long a long reply in the script is: 15 KB, and the emoji-rich note
// 5.1 KB, as dense with emoji as notes come.
inline qsizetype replyBytes(const Sample& sample) {
    return std::string_view(sample.name).starts_with("English") ? 5100 : 15 * 1024;
}

// A reply of `count` English paragraphs that wrap at every width (a few
// sentences each, some with a code span or bold words), numbered so its last
// paragraph is known.
inline QString englishParagraphs(int count) {
    const QStringList sentences = {
        QStringLiteral("The build passed on the second try once the cache was cleared."),
        QStringLiteral("I changed `TranscriptView::resizeEvent` so rows follow the width."),
        QStringLiteral("Nothing else in the **render cache** needed to move for this."),
        QStringLiteral("The tests that lay out long replies now run in a few seconds."),
        QStringLiteral("A narrow window wraps each paragraph into several short lines."),
        QStringLiteral("What the user reads last is what the transcript must show at its end."),
    };
    QStringList paragraphs;
    for (int p = 1; p <= count; ++p) {
        QStringList words{QStringLiteral("Paragraph %1.").arg(p)};
        for (int s = 0; s < 3 + p % 5; ++s)
            words << sentences[(p + s) % sentences.size()];
        paragraphs << words.join(QLatin1Char(' '));
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

} // namespace ScriptSamples
