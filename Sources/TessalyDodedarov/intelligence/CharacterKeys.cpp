/*
 * Walks text one user-perceived character at a time. A standing-alone code unit followed by
 * another such unit, or by the end, is one character; otherwise the first grapheme cluster is
 * measured. split, count and keys share this walk and so agree on every cut.
 */
#include "intelligence/CharacterKeys.h"

#include "speech/Graphemes.h"

#include <QTextBoundaryFinder>

namespace {

// The next unit matters: "e" followed by U+0301 must go to the finder to come out as one two-unit
// character. The width is at least 1, so the walk always advances.
qsizetype width(QStringView text, qsizetype i)
{
    const bool alone = CharacterKeys::standsAlone(text[i].unicode());
    if (alone && (i + 1 == text.size() || CharacterKeys::standsAlone(text[i + 1].unicode())))
        return 1;
    return std::max<qsizetype>(1, Graphemes::first(text.sliced(i)).size());
}

template <typename Visit>
void walk(QStringView text, Visit visit)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype w = width(text, i);
        visit(text.sliced(i, w));
        i += w;
    }
}

}

QList<QStringView> CharacterKeys::split(QStringView text)
{
    QList<QStringView> out;
    out.reserve(text.size());
    walk(text, [&](QStringView c) { out.append(c); });
    return out;
}

qsizetype CharacterKeys::count(QStringView text)
{
    qsizetype n = 0;
    walk(text, [&](QStringView) { ++n; });
    return n;
}

qsizetype CharacterKeys::widthAt(QStringView text, qsizetype position)
{
    if (position < 0 || position >= text.size())
        return 0;
    return width(text, position);
}

bool CharacterKeys::isBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size())
        return true;
    if (standsAlone(text[position - 1].unicode()) && standsAlone(text[position].unicode()))
        return true;
    // A cluster is never longer than this window in text anyone speaks.
    constexpr qsizetype window = 48;
    const qsizetype from = std::max<qsizetype>(0, position - window);
    const QStringView part = text.sliced(from, std::min(text.size(), position + window) - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
    finder.setPosition(position - from);
    return finder.isAtBoundary();
}

char32_t CharacterKeys::key(QStringView c)
{
    if (c.size() == 1)
        return c[0].unicode();
    if (c.size() == 2 && c[0].isHighSurrogate() && c[1].isLowSurrogate())
        return QChar::surrogateToUcs4(c[0], c[1]);
    const QString cluster = c.toString();
    const auto found = m_clusters.constFind(cluster);
    if (found != m_clusters.constEnd())
        return *found;
    // New clusters are numbered in the order they are first met, 0x110000 then 0x110001, so a key
    // is stable only within one instance.
    const char32_t next = char32_t(0x110000 + m_clusters.size());
    m_clusters.insert(cluster, next);
    return next;
}

std::u32string CharacterKeys::keys(QStringView text)
{
    std::u32string out;
    out.reserve(size_t(text.size()));
    walk(text, [&](QStringView c) { out.push_back(key(c)); });
    return out;
}
