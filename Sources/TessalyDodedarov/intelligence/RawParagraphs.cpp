/*
 * Weighs caption tokens and finds where a raw paragraph breaks: a token holding a unified or
 * extension-A ideograph weighs half its CharacterKeys count, so four such characters weigh 2.0,
 * while any other token weighs 1.0.
 */
#include "intelligence/RawParagraphs.h"

#include "intelligence/CharacterKeys.h"
#include "speech/Graphemes.h"
#include "speech/Ideographs.h"

double RawParagraphs::weight(const QString &token)
{
    // Compatibility ideographs do not count here, unlike the segmenter's CJK test.
    const bool chinese = Graphemes::anyScalar(token, [](char32_t c) {
        return Ideographs::isUnified(c) || Ideographs::isExtensionA(c);
    });
    return chinese ? double(CharacterKeys::count(token)) / 2.0 : 1.0;
}

std::optional<qsizetype> RawParagraphs::breakIndex(double existing, const QStringList &tokens)
{
    double total = existing;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        total += weight(tokens[i]);
        const QStringView last = Graphemes::last(tokens[i]);
        const bool sentenceEnd = last.size() == 1 && QStringView(u".?!。？！").contains(last[0]);
        // The first token whose running total from `existing` reaches the sentence-end minimum on
        // a . ? ! 。 ？ or ！ ending, or the maximum anywhere, is returned; otherwise nullopt.
        if ((sentenceEnd && total >= minWeightAtSentenceEnd) || total >= maxWeight)
            return i;
    }
    return std::nullopt;
}
