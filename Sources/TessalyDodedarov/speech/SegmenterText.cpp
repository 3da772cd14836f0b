// The text rules of the segmenter: words, joins, sentence ends and the language hints.
#include "speech/Segmenter.h"

#include "speech/Graphemes.h"
#include "speech/Ideographs.h"

namespace {

// Builds a lookup set from UTF-16 literals, reserving room up front so the inserts do not rehash.
QSet<QString> setOf(std::initializer_list<const char16_t *> items)
{
    QSet<QString> set;
    set.reserve(qsizetype(items.size()));
    for (const char16_t *item : items)
        set.insert(QString::fromUtf16(item));
    return set;
}

// A single-scalar character equal to one of the given BMP characters.
bool isOneOf(QStringView character, std::u16string_view set)
{
    // Only a one-code-unit character can match, so a character made of a surrogate pair or a base
    // plus combining mark never matches, even when its first unit is in the set.
    return character.size() == 1 && set.find(character[0].unicode()) != std::u16string_view::npos;
}

// ASCII full stop, question and exclamation marks plus the ideographic full stop and the
// full-width question and exclamation marks.
constexpr std::u16string_view sentenceEnders = u".?!\u3002\uFF1F\uFF01";
// Stripped before the sentence-end test, so `end."` and `end.)` still end a sentence.
constexpr std::u16string_view closingMarks = u"\"'\u201D\u2019)]\uFF09\u300D\u300F";
constexpr std::u16string_view softBreaks = u",;:\u2014\uFF0C\uFF1B\uFF1A\u3001";
constexpr std::u16string_view chinesePunctuation =
    u"\uFF0C\u3002\uFF01\uFF1F\uFF1B\uFF1A\u3001\uFF08\uFF09\u300A\u300B\u300C\u300D\u300E\u300F"
    u"\u201C\u201D\u2018\u2019\u2026\u2014\u00B7";
constexpr std::u16string_view openEndingTrim = u"\u3002\u3001.,";

// Works one UTF-16 unit at a time from each end, so it can only strip set members that fit in one
// unit; the inside of the text is left alone.
QStringView trimScalars(QStringView text, std::u16string_view set)
{
    while (!text.isEmpty() && set.find(text.front().unicode()) != std::u16string_view::npos)
        text = text.sliced(1);
    while (!text.isEmpty() && set.find(text.back().unicode()) != std::u16string_view::npos)
        text.chop(1);
    return text;
}

bool notLetter(QStringView character) { return !Graphemes::isLetter(character); }

// Lower case without the non-letters at either end: "Know," and "(so" compare as words.
QString bareWord(const QString &word)
{
    // Lower case comes first, then non-letters are cut from both ends: "Know," gives "know", "(so"
    // gives "so".
    const QString lower = word.toLower();
    return Graphemes::trimmed(lower, notLetter).toString();
}

bool hasCharacterScalar(QStringView text)
{
    // Decides whether `words` takes a piece apart character by character.
    return Graphemes::anyScalar(text, [](char32_t c) { return Segmenter::isCJK(c) || Segmenter::isKana(c); });
}

bool hasLetter(QStringView text)
{
    return Graphemes::anyScalar(text, [](char32_t c) { return QChar::isLetter(c); });
}

// Character words against words with letters: the base of the Chinese and char-based tests.
bool characterWordsWin(const QStringList &words, bool (*isCharacterScalar)(char32_t))
{
    // Words with neither a character scalar nor a letter, such as digits or punctuation, count for
    // neither side. Ties go to the characters: ["你","好","hi","ok"] gives 2 against 2, so true; a
    // list without character words, the empty list included, gives false.
    int characterWords = 0;
    int letterWords = 0;
    for (const QString &word : words) {
        if (Graphemes::anyScalar(word, isCharacterScalar))
            ++characterWords;
        else if (hasLetter(word))
            ++letterWords;
    }
    return characterWords > 0 && characterWords >= letterWords;
}

const QSet<QString> &nonEnglishLatinMarkers()
{
    static const QSet<QString> set = setOf({
        u"de", u"que", u"los", u"las", u"el", u"la", u"para", u"con", u"una", u"uno", u"muy",
        u"gracias", u"todos", u"por", u"favor", u"vengan", u"es", u"lo", u"del", u"también",
        u"pero", u"como", u"más", u"nosotros", u"aquí", u"nós", u"da", u"dos", u"das", u"não",
        u"você", u"vocês", u"obrigado", u"obrigada", u"muito", u"pelo", u"pela", u"os", u"uma",
        u"em", u"são", u"seus", u"temos", u"est", u"nous", u"vous", u"les", u"des", u"une",
        u"avec", u"pour", u"très", u"merci", u"und", u"nicht", u"ist", u"der", u"ein", u"eine",
        u"danke", u"sehr", u"che", u"grazie", u"molto", u"sono", u"il", u"gli", u"y", u"o",
        u"en", u"al", u"su", u"sus", u"le",
    });
    return set;
}

const QSet<QString> &englishMarkers()
{
    static const QSet<QString> set = setOf({
        u"the", u"and", u"of", u"to", u"is", u"are", u"was", u"were", u"that", u"this", u"it",
        u"you", u"we", u"they", u"have", u"has", u"with", u"for", u"not", u"be", u"will",
        u"would", u"what", u"which", u"so", u"but", u"on", u"at", u"from", u"our", u"your",
        u"my", u"i", u"a", u"an", u"in",
    });
    return set;
}

// Matched as plain suffixes after `isOpenEnding` has trimmed full stops and commas, and only for
// text that holds kana.
const std::initializer_list<const char16_t *> openEndingParticles = {
    u"が", u"けど", u"けれど", u"けれども", u"ので", u"から", u"て", u"で", u"し", u"ながら", u"たり",
};

// A piece that holds CJK or kana is taken apart character by character; letters and digits
// next to each other stay one word, punctuation sticks to the word before it.
void splitCharacterPiece(QStringView piece, QStringList &result)
{
    // Trace of "AI时代，2024年": "AI" builds in the buffer, 时 flushes it and is pushed alone, 代 is
    // pushed, the full-width comma sticks to "代", "2024" builds, 年 flushes it. Result: AI, 时, 代，,
    // 2024, 年.
    QString buffer;
    for (const QStringView character : Graphemes::split(piece)) {
        if (Segmenter::isCJK(character) || Segmenter::isKana(character)) {
            if (!buffer.isEmpty()) {
                result.append(buffer);
                buffer.clear();
            }
            result.append(character.toString());
        } else if (!buffer.isEmpty()) {
            // Once a run of letters or digits has started, any non-CJK character, punctuation
            // included, joins it until the next CJK or kana character.
            buffer.append(character);
        } else if (Graphemes::isLetterOrNumber(character) && !isOneOf(character, chinesePunctuation)) {
            buffer = character.toString();
        } else if (!result.isEmpty()) {
            result.last().append(character);
        } else {
            // Punctuation with no word before it becomes a word of its own.
            result.append(character.toString());
        }
    }
    if (!buffer.isEmpty())
        result.append(buffer);
}

}

bool Segmenter::isCJK(char32_t c)
{
    return Ideographs::isUnified(c) || Ideographs::isExtensionA(c) || Ideographs::isCompatibility(c);
}

bool Segmenter::isKana(char32_t c)
{
    // The Hiragana and Katakana blocks, the Katakana Phonetic Extensions and the halfwidth
    // katakana forms.
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D);
}

bool Segmenter::isKorean(char32_t c)
{
    // The Hangul Syllables, Hangul Jamo and Hangul Compatibility Jamo blocks; used only by
    // `isVerbFinal`.
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

bool Segmenter::isCJK(QStringView character)
{
    // True when any scalar matches, so mixed text such as "A你" counts as CJK.
    return Graphemes::anyScalar(character, [](char32_t c) { return isCJK(c); });
}

bool Segmenter::isKana(QStringView character)
{
    return Graphemes::anyScalar(character, [](char32_t c) { return isKana(c); });
}

bool Segmenter::isSoftBreak(QStringView character) { return isOneOf(character, softBreaks); }

bool Segmenter::isChinesePunctuation(QStringView character) { return isOneOf(character, chinesePunctuation); }

const QSet<QString> &Segmenter::abbreviations()
{
    // Looked up in lower case with closing marks trimmed, so "Dr." and "DR." both match.
    static const QSet<QString> set = setOf({
        u"mr.", u"mrs.", u"ms.", u"dr.", u"prof.", u"sr.", u"jr.", u"st.", u"vs.", u"no.",
        u"e.g.", u"i.e.", u"u.s.", u"u.k.", u"a.m.", u"p.m.", u"inc.", u"ltd.", u"co.",
    });
    return set;
}

const QSet<QString> &Segmenter::danglingWords()
{
    // Compared with bare words, by `isDangling` and `canCutAfter`.
    static const QSet<QString> set = setOf({
        u"a", u"an", u"the", u"of", u"to", u"with", u"for", u"and", u"or", u"but", u"nor", u"in",
        u"on", u"at", u"from", u"by", u"about", u"into", u"onto", u"over", u"under", u"between",
        u"around", u"through", u"that", u"which", u"who", u"whom", u"whose", u"where", u"when",
        u"if", u"because", u"than", u"as", u"is", u"are", u"was", u"were", u"be", u"been",
        u"being", u"am", u"my", u"our", u"your", u"their", u"his", u"her", u"its", u"this",
        u"these", u"those", u"very", u"so", u"some", u"any", u"more", u"most", u"less", u"not",
        u"no", u"can", u"will", u"would", u"should", u"could", u"may", u"might", u"must",
        u"shall", u"have", u"has", u"had", u"do", u"does", u"did", u"i", u"we", u"you", u"they",
        u"he", u"she", u"uh", u"um", u"er", u"ah",
    });
    return set;
}

const QSet<QString> &Segmenter::fillers()
{
    static const QSet<QString> set = setOf({
        u"uh", u"um", u"er", u"ah", u"oh", u"like", u"well", u"so", u"okay", u"right",
    });
    return set;
}

// Splits on runs of QChar spaces. Pieces with CJK or kana are broken up further; the rest stay
// whole with their punctuation: "Hello, 世界!" gives "Hello,", "世", "界!".
QStringList Segmenter::words(QStringView text)
{
    QStringList result;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && text[i].isSpace())
            ++i;
        const qsizetype start = i;
        while (i < n && !text[i].isSpace())
            ++i;
        // Only trailing spaces that reach the end leave an empty piece.
        if (start == i)
            break;
        const QStringView piece = text.sliced(start, i - start);
        if (hasCharacterScalar(piece))
            splitCharacterPiece(piece, result);
        else
            result.append(piece.toString());
    }
    return result;
}

QString Segmenter::join(std::span<const QString> words)
{
    // One word is its own text: shared, not copied, as a meeting keeps its units for long.
    if (words.size() == 1)
        return words.front();
    // One slot more per word is an upper bound on the spaces added.
    qsizetype size = 0;
    for (const QString &word : words)
        size += word.size() + 1;
    QString result;
    result.reserve(size);
    for (const QString &word : words) {
        // The space depends on the last grapheme so far and the first of the next word. So
        // ["AI","时","代，","2024","年"] joins back to "AI时代，2024年", and ["Hello,","世","界!"] gives
        // "Hello,世界!" without its space.
        if (!result.isEmpty() && !word.isEmpty()
            && needsSpace(Graphemes::last(result), Graphemes::first(word)))
            result.append(u' ');
        result.append(word);
    }
    return result;
}

bool Segmenter::needsSpace(QStringView left, QStringView right)
{
    // Either side being whitespace, CJK, kana or Chinese punctuation suppresses the space, so
    // Latin or Hangul neighbours get one.
    for (const QStringView character : {left, right}) {
        if (Graphemes::isWhitespace(character) || isCJK(character) || isKana(character)
            || isChinesePunctuation(character))
            return false;
    }
    return true;
}

// Traces: "end.\"" trims to "end." and ends a sentence; "Dr." is an abbreviation; "etc.." ends in
// ".." and does not; "J." is an initial; "5." and "?" end one.
bool Segmenter::endsSentence(QStringView word)
{
    const QStringView core = trimScalars(word, closingMarks);
    if (core.isEmpty())
        return false;
    const QStringView last = Graphemes::last(core);
    if (!isOneOf(last, sentenceEnders))
        return false;
    if (last != u".")
        return true;
    if (core.endsWith(u".."))
        return false;
    if (abbreviations().contains(core.toString().toLower()))
        return false;
    // "J." and "a." are initials; "5." ends a sentence.
    if (Graphemes::count(core) == 2)
        return !Graphemes::isLetter(Graphemes::first(core));
    return true;
}

bool Segmenter::isOpenEnding(QStringView text)
{
    // Whitespace is trimmed first, then full stops and commas (ASCII and ideographic) at both
    // ends, so "…けど。" still ends in its particle.
    const QStringView rest = trimScalars(text.trimmed(), openEndingTrim);
    if (!Graphemes::anyScalar(rest, [](char32_t c) { return isKana(c); }))
        return false;
    for (const char16_t *particle : openEndingParticles) {
        if (rest.endsWith(QStringView(particle)))
            return true;
    }
    return false;
}

bool Segmenter::isDangling(QStringView text)
{
    // The text is split anew; a last word that ends a sentence is never dangling. "said the" is
    // dangling, "the end." is not.
    const QStringList all = words(text);
    if (all.isEmpty() || endsSentence(all.last()))
        return false;
    return danglingWords().contains(bareWord(all.last()));
}

bool Segmenter::isVerbFinal(const QStringList &words)
{
    // One word with any kana or Hangul scalar makes the whole list verb-final.
    for (const QString &word : words) {
        if (Graphemes::anyScalar(word, [](char32_t c) { return isKana(c) || isKorean(c); }))
            return true;
    }
    return false;
}

bool Segmenter::isCharBased(const QStringList &words)
{
    return characterWordsWin(words, [](char32_t c) { return isCJK(c) || isKana(c); });
}

bool Segmenter::isChinese(const QStringList &words)
{
    // Only ideographs count as characters here. Kana are letters to QChar, so kana words add to
    // the letter side.
    return characterWordsWin(words, [](char32_t c) { return isCJK(c); });
}

bool Segmenter::looksNonEnglishLatin(const QStringList &words)
{
    int markerHits = 0;
    int englishHits = 0;
    for (const QString &word : words) {
        // Only the letters of a word are kept, wherever they sit: "l'eau" becomes "leau" and
        // "Muy," becomes "muy".
        const QString lower = word.toLower();
        QString letters;
        for (const QStringView character : Graphemes::split(lower)) {
            if (Graphemes::isLetter(character))
                letters.append(character);
        }
        // Decomposed accents ("e" + U+0301) must still find "qué" and "très".
        if (Graphemes::anyScalar(letters, [](char32_t c) { return c >= 0x80; }))
            letters = letters.normalized(QString::NormalizationForm_C);
        // A word is looked up in the foreign set first, so it can add to only one count.
        if (nonEnglishLatinMarkers().contains(letters))
            ++markerHits;
        else if (englishMarkers().contains(letters))
            ++englishHits;
    }
    // Needs at least three foreign hits and fewer than two thirds as many English ones: 3 against
    // 1 gives 1.5 < 3, true; 4 against 3 gives 4.5 < 4, false.
    return markerHits >= 3 && double(englishHits) * 1.5 < double(markerHits);
}

bool Segmenter::canCutAfter(const QStringList &words, qsizetype index)
{
    // An index outside the list never allows a cut.
    if (index < 0 || index >= words.size())
        return false;
    // Neighbours outside the list read as empty, which matches no set or phrase.
    const auto at = [&](qsizetype i) { return i >= 0 && i < words.size() ? bareWord(words.at(i)) : QString(); };
    const QString word = at(index);
    // A unit never ends on a filler or on a word that needs what follows, such as "the" or "um".
    if (fillers().contains(word) || danglingWords().contains(word))
        return false;
    const QString before = at(index - 1);
    if ((word == u"know" && before == u"you") || (word == u"mean" && before == u"i"))
        return false;
    if (index + 1 < words.size() && fillers().contains(at(index + 1)))
        return false;
    if (index + 2 < words.size()) {
        const QString next = at(index + 1) + u' ' + at(index + 2);
        if (next == u"you know" || next == u"i mean")
            return false;
    }
    return true;
}
