/*
 * Cleans recognised text of hesitations. `strip` splits the text on spaces, drops hesitation
 * sounds with `dropSounds`, then comma-bracketed filler phrases with `dropPhrases`, and restores
 * the sentence's capital. Any text holding a CJK unified ideograph is returned unchanged.
 * `isNoise` judges a whole text by its letter and number characters alone, and `dropStrayQuotes`
 * removes every double quote when their count is odd. Token comparisons go through `normalized`,
 * so case and edge punctuation never stop a match.
 */
#include "speech/Fillers.h"

#include "speech/Graphemes.h"
#include "speech/Ideographs.h"

#include <QSet>
#include <QStringList>

#include <array>

namespace {

// Entries are lower-case and carry no edge punctuation, because tokens are compared only after
// `normalized`.
const QSet<QString> &sounds()
{
    static const QSet<QString> set{
        QStringLiteral("uh"), QStringLiteral("uhh"), QStringLiteral("um"), QStringLiteral("umm"), QStringLiteral("uhm"), QStringLiteral("erm"), QStringLiteral("er"), QStringLiteral("ah"),
        QStringLiteral("ahh"), QStringLiteral("hmm"), QStringLiteral("hm"), QStringLiteral("mm"), QStringLiteral("mmm"), QStringLiteral("mm-hmm"), QStringLiteral("mhm"), QStringLiteral("uh-huh"),
    };
    return set;
}

// Matched against the lower-cased letters and numbers of a whole text, so spaces and punctuation
// between them do not matter.
const QSet<QString> &noiseInterjections()
{
    static const QSet<QString> set{
        QStringLiteral("あー"), QStringLiteral("ああ"), QStringLiteral("あの"), QStringLiteral("えー"), QStringLiteral("ええ"), QStringLiteral("えっと"), QStringLiteral("うーん"),
        QStringLiteral("うん"), QStringLiteral("んー"), QStringLiteral("まあ"), QStringLiteral("嗯"), QStringLiteral("啊"), QStringLiteral("呃"), QStringLiteral("哦"), QStringLiteral("唉"),
        QStringLiteral("嗯嗯"), QStringLiteral("啊啊"), QStringLiteral("um"), QStringLiteral("uh"), QStringLiteral("hmm"), QStringLiteral("mm"),
    };
    return set;
}

// Tried in this order at each place where a phrase may start.
const std::array<QStringList, 5> &phrases()
{
    static const std::array<QStringList, 5> list{
        QStringList{QStringLiteral("like")},
        QStringList{QStringLiteral("you"), QStringLiteral("know")},
        QStringList{QStringLiteral("i"), QStringLiteral("mean")},
        QStringList{QStringLiteral("kind"), QStringLiteral("of")},
        QStringList{QStringLiteral("sort"), QStringLiteral("of")},
    };
    return list;
}

// Only the punctuation categories count here; symbols and spaces never do.
bool isPunctuation(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

// Scalar-wise trim from both ends.
template <typename Predicate>
QStringView trimScalars(QStringView text, Predicate drop)
{
    while (!text.isEmpty()) {
        // Two code units are taken only for a well-formed surrogate pair; a lone surrogate is
        // judged alone.
        const qsizetype width = text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate() ? 2 : 1;
        if (!drop(Graphemes::firstScalar(text.first(width))))
            break;
        text = text.sliced(width);
    }
    while (!text.isEmpty()) {
        const qsizetype n = text.size();
        const qsizetype width = n > 1 && text[n - 1].isLowSurrogate() && text[n - 2].isHighSurrogate() ? 2 : 1;
        if (!drop(Graphemes::firstScalar(text.last(width))))
            break;
        text.chop(width);
    }
    return text;
}

// "Um," → "um", "mm-hmm." → "mm-hmm", "--uh" → "uh".
QString normalized(const QString &token)
{
    const QString lower = token.toLower();
    // Hyphens survive the first pass so that inner ones stay: "--uh," loses its comma first,
    // giving "--uh", and then its hyphens, giving "uh", while "mm-hmm" keeps its hyphen.
    QStringView core = trimScalars(lower, [](char32_t c) { return c != u'-' && isPunctuation(c); });
    core = trimScalars(core, [](char32_t c) { return c == u'-'; });
    return core.toString();
}

bool endsWithAny(const QString &token, QStringView characters)
{
    return !token.isEmpty() && characters.contains(token.back());
}

// Drops hesitation sounds; a sentence end or a comma that the sound carried moves onto the word
// before it, so "we agree, um." still ends the sentence and "so, um, we" loses one comma.
QStringList dropSounds(const QStringList &tokens)
{
    QStringList kept;
    for (const QString &token : tokens) {
        if (!sounds().contains(normalized(token))) {
            kept.append(token);
            continue;
        }
        // A sound at the very start is dropped together with whatever punctuation it carried.
        if (kept.isEmpty())
            continue;
        QString &previous = kept.last();
        // Trace of "we agree, um.": "agree," loses its comma, then takes the '.', giving "agree.".
        if (endsWithAny(token, u".?!")) {
            while (endsWithAny(previous, u",;"))
                previous.chop(1);
            if (!endsWithAny(previous, u".?!"))
                previous.append(token.back());
        } else if (token.endsWith(u',') && previous.endsWith(u',')) {
            previous.chop(1);
        }
    }
    return kept;
}

// A filler phrase is dropped only where commas set it off on both sides: "we, you know, did".
QStringList dropPhrases(const QStringList &tokens)
{
    QStringList result;
    qsizetype position = 0;
    while (position < tokens.size()) {
        bool removed = false;
        // A phrase may begin only at the start of the text or right after a token that ends in a
        // comma.
        if (result.isEmpty() || result.last().endsWith(u',')) {
            for (const QStringList &phrase : phrases()) {
                // Phrases that would run past the last token are skipped.
                if (position + phrase.size() > tokens.size())
                    continue;
                bool matches = true;
                bool innerComma = false;
                for (qsizetype k = 0; k < phrase.size() && matches; ++k) {
                    const QString &token = tokens.at(position + k);
                    matches = normalized(token) == phrase.at(k);
                    // A comma inside the phrase, as in "you, know,", stops the phrase from being
                    // dropped.
                    if (k + 1 < phrase.size() && token.contains(u','))
                        innerComma = true;
                }
                // Trace of "we, you know, did": at "you" the kept "we," ends in a comma, and
                // "know," closes the phrase, so the result is "we, did".
                if (matches && tokens.at(position + phrase.size() - 1).endsWith(u',') && !innerComma) {
                    position += phrase.size();
                    removed = true;
                    break;
                }
            }
        }
        if (!removed)
            result.append(tokens.at(position++));
    }
    return result;
}

}

QString Fillers::strip(const QString &text)
{
    // Chinese text is not touched: its fillers are whole units, which isNoise catches.
    if (Graphemes::anyScalar(text, Ideographs::isUnified))
        return text;

    // Only U+0020 separates tokens; any other whitespace stays inside a token.
    const QStringList tokens = text.split(u' ', Qt::SkipEmptyParts);
    QString result = dropPhrases(dropSounds(tokens)).join(u' ');
    while (result.startsWith(u',') || result.startsWith(u';'))
        result = result.sliced(1).trimmed();
    // A text with nothing left but punctuation, such as "Um.", becomes empty.
    if (!Graphemes::anyScalar(result, [](char32_t c) { return QChar::isLetterOrNumber(c); }))
        return {};

    // "Um, we should" → "We should": the sentence keeps its capital.
    const QStringView head = Graphemes::first(result);
    // The capital is judged from the caller's text, since the word that carried it may have been
    // dropped.
    const QStringView firstLetter = [&] {
        for (const QStringView character : Graphemes::split(text)) {
            if (Graphemes::isLetter(character))
                return character;
        }
        return QStringView();
    }();
    // Only a lower-case head is raised, and only when the original's first letter was upper case;
    // the head is a whole grapheme, so its marks are uppercased with it.
    if (QChar::isLower(Graphemes::firstScalar(head)) && !firstLetter.isEmpty()
        && QChar::isUpper(Graphemes::firstScalar(firstLetter)))
        result = head.toString().toUpper() + result.sliced(head.size());
    // A text without fillers stays the caller's text, shared rather than kept twice.
    if (result == text)
        return text;
    return result;
}

bool Fillers::isNoise(const QString &text)
{
    QString core;
    qsizetype characters = 0;
    for (const QStringView character : Graphemes::split(text)) {
        if (Graphemes::isLetterOrNumber(character)) {
            core.append(character);
            ++characters;
        }
    }
    // No letter or number at all means noise, and so does a single one unless it is a digit, so
    // "5" is kept and "a" is not.
    if (characters == 0)
        return true;
    if (characters == 1)
        return !QChar::isDigit(Graphemes::firstScalar(core));
    return noiseInterjections().contains(core.toLower());
}

QString Fillers::dropStrayQuotes(const QString &text)
{
    // An even count, zero included, leaves the text exactly as given.
    if (text.count(u'"') % 2 == 0)
        return text;
    QString result = text;
    result.remove(u'"');
    return result.trimmed();
}
