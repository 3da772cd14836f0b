/*
 * Implements CaptionLayout's wrapping. feed splits text into grapheme clusters, collects ASCII
 * word characters in pendingWord, and sends every other character, and each finished word, through
 * place, which wraps by measured width. startRow trims old rows, relayout re-feeds the last rows
 * at a new width, and separateUnits and placePendingWord let the owner close a word between
 * caption units.
 */
#include "captions/CaptionLayout.h"

#include "speech/Graphemes.h"

#include <algorithm>
#include <utility>

namespace {

const QString closingPunctuation = QStringLiteral("，。！？；：、）》」』”’…,!?;:)");

// A stray CR LF is one character; it breaks a row like a line feed instead of landing in one.
bool isLineFeed(QStringView character)
{
    return character == u"\n" || character == u"\r\n";
}

}

bool CaptionLayout::isClosingPunctuation(QStringView character)
{
    return character.size() == 1 && closingPunctuation.contains(character[0]);
}

bool CaptionLayout::isWordCharacter(QStringView character)
{
    if (character.size() != 1)
        return false;
    const char16_t c = character[0].unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'-' || c == u'\'' || c == u'.' || c == u'%' || c == u'$';
}

void CaptionLayout::feed(QStringView text)
{
    for (const QStringView character : Graphemes::split(text)) {
        if (isLineFeed(character)) {
            placePendingWord();
            // A line feed on a row that is still empty starts no new row, so repeated line feeds
            // do not stack blank rows.
            if (!rows.constLast().isEmpty())
                startRow();
        } else if (isWordCharacter(character)) {
            pendingWord.append(character);
        } else {
            placePendingWord();
            place(character.toString());
        }
    }
}

void CaptionLayout::place(const QString &unit)
{
    const double width = measure(unit);
    // Closing punctuation never wraps, so it stays on the row it ends even past maxWidth. A unit
    // on an empty row is placed even when it is wider than maxWidth.
    if (!isClosingPunctuation(unit) && rowWidth + width > maxWidth && !rows.constLast().isEmpty())
        startRow();
    // A space is dropped at the start of a row, so no row begins with one.
    if (unit == u" " && rows.constLast().isEmpty())
        return;
    rows.last().append(unit);
    rowWidth += width;
}

void CaptionLayout::startRow()
{
    const qsizetype before = rows.size();
    rows.append(QString());
    rowWidth = 0;
    // With 200 rows before the append there are 201 after it. removed = 201 - 100 = 101, which
    // leaves 100 rows, and firstRowIndex moves by 101 so the running numbers stay right.
    if (before >= keepRows) {
        const qsizetype removed = rows.size() - keepRows / 2;
        rows.remove(0, removed);
        firstRowIndex += removed;
    }
}

void CaptionLayout::separateUnits()
{
    placePendingWord();
    if (!lastCharacter)
        return;
    const QString &last = *lastCharacter;
    // No space is added after a space, a period, an em dash or closing punctuation.
    if (last == u" " || last == u"." || last == u"\u2014" || isClosingPunctuation(last))
        return;
    lastCharacter = QStringLiteral(" ");
    feed(u" ");
}

void CaptionLayout::relayout(double newMaxWidth, Measure newMeasure, int keepingLastRows)
{
    const qsizetype keep = std::clamp<qsizetype>(keepingLastRows, 0, rows.size());
    const QString joined = rows.sliced(rows.size() - keep).join(QString());
    const QString kept = pendingWord;
    maxWidth = newMaxWidth;
    measure = std::move(newMeasure);
    // Every old row is counted as gone, so the re-broken rows get new running numbers after all of
    // them.
    firstRowIndex += rows.size();
    rows = QStringList{QString()};
    rowWidth = 0;
    pendingWord.clear();
    feed(joined);
    placePendingWord();
    // The pending word from before the relayout is restored unplaced, so the next feed can
    // continue it. The word placed just above is the tail of the re-fed text.
    pendingWord = kept;
}

void CaptionLayout::placePendingWord()
{
    if (pendingWord.isEmpty())
        return;
    const QString word = std::exchange(pendingWord, QString());
    place(word);
}

void CaptionLayout::startOver()
{
    CaptionLayout fresh;
    fresh.maxWidth = maxWidth;
    fresh.measure = std::move(measure);
    *this = std::move(fresh);
}
