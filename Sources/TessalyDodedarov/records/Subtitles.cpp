/*
 * Turns the speech service's timed words into subtitle cues, reads the model's translations and
 * writes cues out as SRT or as a plain transcript. parseWords keeps only well-formed word entries.
 * cues groups consecutive words and closes a cue at a speaker change, a pause, a sentence mark or
 * a length or duration limit, preferring a late clause mark as the split point. appendWord joins
 * words with or without a space depending on script and punctuation. Times are held in range
 * before formatting, and text comparisons count canonically equivalent spellings as equal.
 */
#include "records/Subtitles.h"

#include "speech/Graphemes.h"
#include "speech/Ideographs.h"
#include "speech/Segmenter.h"
#include "translation/ModelReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {
// A time as the documents can write it: negative times as zero, and a time no media can have
// (the service's reply is outside input) held at 100,000 hours, so the whole milliseconds
// always fit their integer instead of wrapping into nonsense.
double heldInRange(double seconds)
{
    constexpr double latest = 100000.0 * 3600.0;
    // The negated test also sends NaN to zero.
    if (!(seconds > 0))
        return 0;
    return std::min(seconds, latest);
}


bool isSpaceOrTab(QChar c)
{
    // Tab or any Zs space; line breaks are not spaces here.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Zs spaces and tabs at both ends go; line breaks stay.
QString trimSpaces(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isSpaceOrTab(text[from]))
        ++from;
    while (to > from && isSpaceOrTab(text[to - 1]))
        --to;
    return text.mid(from, to - from).toString();
}

bool isJoinMark(QStringView character)
{
    // A single full-width Chinese punctuation character from this set.
    static const QString marks = QStringLiteral("，。！？；：、（）《》「」『』“”‘’…—·");
    return character.size() == 1 && marks.contains(character[0]);
}

bool joinsTight(QStringView character)
{
    // True for the characters next to which appendWord puts no space.
    return Graphemes::isWhitespace(character) || Segmenter::isCJK(character)
        || Segmenter::isKana(character) || isJoinMark(character);
}

bool endsWithOneOf(const QString &text, QStringView marks)
{
    return !text.isEmpty() && marks.contains(text.back());
}

// A subtitle line is one line: every kind of line break inside a text becomes one blank.
QString oneLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // CRLF counts as one break and becomes one blank.
        if (c == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out.append(u' ');
        } else if (c == u'\n' || c == QChar(0x0085) || c == QChar(0x2028) || c == QChar(0x2029)) {
            out.append(u' ');
        } else {
            out.append(c);
        }
    }
    return out;
}

bool sameText(const QString &a, const QString &b)
{
    // Canonical decomposition makes a precomposed é and e followed by a combining accent compare
    // equal.
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool sameSpeaker(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Two missing speakers are equal; a missing and a present one differ.
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

} // namespace

bool Subtitles::Word::operator==(const Word &other) const
{
    // Times must match exactly; only the texts are compared up to canonical equivalence.
    return start == other.start && end == other.end && sameText(text, other.text)
        && sameSpeaker(speaker, other.speaker);
}

bool Subtitles::Cue::operator==(const Cue &other) const
{
    return start == other.start && end == other.end && sameText(text, other.text)
        && sameSpeaker(speaker, other.speaker) && sameText(translation, other.translation);
}

QStringList Subtitles::keyterms(const QStringList &terms)
{
    // Drops empty terms, terms over 50 graphemes and terms of more than five space-separated
    // words, and keeps the first spelling of each case-folded term, up to 100. Example: Qt, qt, QT
    // Creator gives Qt, QT Creator.
    QStringList kept;
    QSet<QString> taken;
    for (const QString &term : terms) {
        if (term.isEmpty() || Graphemes::count(term) > 50)
            continue;
        if (term.split(u' ', Qt::SkipEmptyParts).size() > 5)
            continue;
        const QString folded = term.toLower();
        if (taken.contains(folded))
            continue;
        taken.insert(folded);
        kept.append(term);
        if (kept.size() == 100)
            break;
    }
    return kept;
}

std::optional<Subtitles::Transcription> Subtitles::parseWords(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // The whole reply is rejected if it is not a JSON object, has no words array, or any element
    // is not an object; single entries with bad fields are skipped below instead.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue wordsValue = object.value(QLatin1String("words"));
    if (!wordsValue.isArray())
        return std::nullopt;
    const QJsonArray elements = wordsValue.toArray();
    for (const QJsonValue &element : elements) {
        if (!element.isObject())
            return std::nullopt;
    }
    Transcription result;
    const QJsonValue language = object.value(QLatin1String("language_code"));
    if (language.isString())
        result.language = language.toString();
    for (const QJsonValue &element : elements) {
        const QJsonObject item = element.toObject();
        const QJsonValue type = item.value(QLatin1String("type"));
        // An entry with no type string counts as a word; other types are skipped.
        if (type.isString() && type.toString() != QLatin1String("word"))
            continue;
        const QJsonValue text = item.value(QLatin1String("text"));
        const QJsonValue start = item.value(QLatin1String("start"));
        const QJsonValue end = item.value(QLatin1String("end"));
        if (!text.isString() || !start.isDouble() || !end.isDouble())
            continue;
        Word word;
        word.text = trimSpaces(text.toString());
        if (word.text.isEmpty())
            continue;
        word.start = start.toDouble();
        // An end before the start is moved up to the start.
        word.end = std::max(end.toDouble(), word.start);
        const QJsonValue speaker = item.value(QLatin1String("speaker_id"));
        if (speaker.isString())
            word.speaker = speaker.toString();
        result.words.append(std::move(word));
    }
    return result;
}

void Subtitles::appendWord(QString &text, const QString &word)
{
    // A space goes in only if neither side joins tight: hello + world gives hello world, 你好 + 世界
    // gives 你好世界, and Qt + ， gives Qt，.
    if (!text.isEmpty() && !word.isEmpty() && !joinsTight(Graphemes::last(text))
        && !joinsTight(Graphemes::first(word)))
        text.append(u' ');
    text.append(word);
}

QList<Subtitles::Cue> Subtitles::cues(const QList<Word> &words, double maxDuration,
                                      int maxCharacters, int maxChinese)
{
    static constexpr QStringView clauseMarks = u",;:，；：、";
    static constexpr QStringView sentenceMarks = u".?!。？！";

    QList<Cue> result;
    QList<Word> group;
    QString groupText; // always the join of `group`

    // Makes a cue of the first n words, with the first word's speaker. It reuses groupText when it
    // takes the whole group, and otherwise rebuilds both texts from the words.
    const auto closeFirst = [&](qsizetype n) {
        if (n <= 0)
            return;
        Cue cue;
        cue.start = group.front().start;
        // The service's times need not be in order: the cue lasts until its last word has
        // ended, never ending before it starts.
        cue.end = group.front().end;
        for (qsizetype i = 1; i < n; ++i)
            cue.end = std::max(cue.end, group.at(i).end);
        cue.speaker = group.front().speaker;
        if (n == group.size()) {
            cue.text = groupText;
            group.clear();
            groupText.clear();
        } else {
            for (qsizetype i = 0; i < n; ++i)
                appendWord(cue.text, group.at(i).text);
            group.remove(0, n);
            groupText.clear();
            for (const Word &rest : std::as_const(group))
                appendWord(groupText, rest.text);
        }
        result.append(std::move(cue));
    };

    for (const Word &word : words) {
        if (!group.isEmpty()) {
            const Word &last = group.back();
            // A turn needs both words to carry speakers; a missing speaker never closes a cue.
            const bool turn = word.speaker && last.speaker && *word.speaker != *last.speaker;
            // A gap of more than 0.8 s between the last word's end and this word's start closes
            // the cue.
            const bool pause = word.start - last.end > 0.8;
            if (turn || pause) {
                closeFirst(group.size());
            } else {
                QString candidate = groupText;
                appendWord(candidate, word.text);
                // One unified ideograph anywhere in the candidate puts it under the Chinese limit.
                const bool chinese = Graphemes::anyScalar(candidate, Ideographs::isUnified);
                const int limit = chinese ? maxChinese : maxCharacters;
                const bool tooLong = word.end - group.front().start > maxDuration
                    || Graphemes::count(candidate) > limit;
                if (tooLong) {
                    const qsizetype count = group.size();
                    qsizetype split = 0;
                    // Finds the last word in the group that ends with a clause mark.
                    for (qsizetype i = count; i >= 1; --i) {
                        if (endsWithOneOf(group.at(i - 1).text, clauseMarks)) {
                            split = i;
                            break;
                        }
                    }
                    // Splits only in the second half. With 6 words and a mark on word 4, 4 > 3, so
                    // 4 words close and 2 stay; a mark on word 2 closes all 6.
                    if (split > count / 2 && split < count)
                        closeFirst(split);
                    else
                        closeFirst(count);
                }
            }
        }
        // The new word joins after any close, so it starts the next cue; a single word over the
        // limits still makes a cue of its own.
        group.append(word);
        appendWord(groupText, word.text);
        if (endsWithOneOf(word.text, sentenceMarks))
            closeFirst(group.size());
    }
    closeFirst(group.size());
    return result;
}

std::optional<QStringList> Subtitles::parseTranslations(const QString &reply, int count)
{
    const std::optional<QJsonObject> object = ModelReply::object(reply);
    if (!object)
        return std::nullopt;
    const QJsonValue list = object->value(QLatin1String("t"));
    if (!list.isArray())
        return std::nullopt;
    const QJsonArray items = list.toArray();
    QStringList result;
    // Extra items are ignored and non-string items become empty strings; line breaks become spaces
    // and the ends are trimmed.
    for (qsizetype i = 0; i < items.size() && result.size() < count; ++i) {
        const QJsonValue item = items.at(i);
        if (item.isString())
            result.append(trimSpaces(item.toString().replace(u'\n', u' ')));
        else
            result.append(QString());
    }
    // Missing items are padded, so the list always has exactly count entries.
    while (result.size() < count)
        result.append(QString());
    return result;
}

QString Subtitles::timestamp(double seconds)
{
    // Rounded to the millisecond: 3725.5 s is 3725500 ms and gives 01:02:05,500.
    const long long ms = std::llround(heldInRange(seconds) * 1000.0);
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", ms / 3600000, (ms / 60000) % 60,
                             (ms / 1000) % 60, ms % 1000);
}

QString Subtitles::clock(double seconds)
{
    // Truncated to whole seconds: 59.9 gives 00:00:59.
    const long long s = static_cast<long long>(heldInRange(seconds));
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

QString Subtitles::srt(const QList<Cue> &cues, bool bilingual)
{
    QString out;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const Cue &cue = cues.at(i);
        // Cues are numbered from 1 in list order.
        out += QString::number(i + 1) + u'\n';
        // Times are held in range first: a cue before the start of the media still lasts 0.3 s
        // from zero rather than ending where it begins.
        const double start = heldInRange(cue.start);
        // Example: a cue from 10 s to 10 s is written as 10.000 to 10.300.
        const double end = std::max(heldInRange(cue.end), start + 0.3);
        out += timestamp(start) + QStringLiteral(" --> ") + timestamp(end) + u'\n';
        // In bilingual output the translation line comes above the source line, and only when
        // there is a translation.
        if (bilingual && !cue.translation.isEmpty())
            out += oneLine(cue.translation) + u'\n';
        out += oneLine(cue.text) + QStringLiteral("\n\n");
    }
    return out;
}

QString Subtitles::transcript(const QList<Cue> &cues, const QString &title)
{
    QString out = QStringLiteral("泰萨利字幕 字幕文稿\n来源：") + title + QStringLiteral("\n\n");
    for (qsizetype k = 0; k < cues.size(); ++k) {
        const Cue &cue = cues.at(k);
        // A separator goes in only when this cue has a speaker that differs from the previous
        // one's, including a previous cue with none.
        if (k > 0 && cue.speaker && cue.speaker != cues.at(k - 1).speaker)
            out += QStringLiteral("—— 换人 ——\n\n");
        const QString time = clock(cue.start);
        out += time + QStringLiteral("  ");
        if (!cue.translation.isEmpty())
            out += oneLine(cue.translation) + u'\n' + QString(time.size() + 2, u' ');
        out += oneLine(cue.text) + QStringLiteral("\n\n");
    }
    return out;
}
