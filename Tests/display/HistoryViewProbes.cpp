/*
 * Probes for comparing history views. rectText and a per-line string turn geometry into failure
 * text. scrollSettled counts animation frames until a scroll stops moving. layoutsDiffer walks two
 * documents block by block and line by line. placesDiffer edits a HistoryTextView one paragraph at
 * a time, waits for it and a second view to settle, then compares their plain text and, for a
 * freshly built second view, their layouts. Each returns an empty string on agreement.
 */
#include "HistoryViewProbes.h"

#include "display/HistoryScrollState.h"
#include "display/HistoryTextView.h"

#include <QAbstractAnimation>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>

namespace {

// Counts the frames the application's animations advance by.
class FrameCount final : public QAbstractAnimation {
public:
    int frames = 0;
    // A duration of -1 makes the animation run until stopped, so updateCurrentTime is called on
    // every animation tick while the object lives.
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { ++frames; }
};

QString line(const QTextLine &l)
{
    // All of the line's geometry goes into one string, so two lines compare equal only when every
    // value matches, and the same string serves as the failure text.
    return u"line %1-%2 at %3,%4 %5x%6 natural %7 ascent %8 descent %9"_qs.arg(l.textStart()).arg(l.textLength())
        .arg(l.x()).arg(l.y()).arg(l.width()).arg(l.height()).arg(l.naturalTextWidth()).arg(l.ascent())
        .arg(l.descent());
}

} // namespace

QString rectText(const QRectF &r)
{
    return u"%1,%2 %3x%4"_qs.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString layoutsDiffer(QTextDocument *doc, QTextDocument *other, const QString &otherName)
{
    QAbstractTextDocumentLayout *ours = doc->documentLayout();
    QAbstractTextDocumentLayout *theirs = other->documentLayout();
    const QString by = u", "_qs + otherName + u" "_qs;
    QTextBlock a = doc->begin();
    QTextBlock b = other->begin();
    // The loop stops when either document runs out; the check after it tells an unequal block
    // count apart from a full match.
    for (; a.isValid() && b.isValid(); a = a.next(), b = b.next()) {
        const QString where = u"block %1: "_qs.arg(a.blockNumber());
        const QRectF ra = ours->blockBoundingRect(a);
        const QRectF rb = theirs->blockBoundingRect(b);
        if (ra != rb)
            return where + rectText(ra) + by + rectText(rb);
        const QTextLayout *la = a.layout();
        const QTextLayout *lb = b.layout();
        // A differing line count is reported here, before lineAt indexes the other layout with
        // this layout's count.
        if (la->position() != lb->position() || la->lineCount() != lb->lineCount())
            return where + u"%1 lines at %2"_qs.arg(la->lineCount()).arg(la->position().y()) + by
                + u"%1 at %2"_qs.arg(lb->lineCount()).arg(lb->position().y());
        for (int i = 0; i < la->lineCount(); ++i) {
            if (line(la->lineAt(i)) != line(lb->lineAt(i)))
                return where + line(la->lineAt(i)) + by + line(lb->lineAt(i));
        }
    }
    if (a.isValid() || b.isValid())
        return u"block counts differ"_qs;
    const QSizeF size = ours->documentSize();
    const QSizeF otherSize = theirs->documentSize();
    if (size != otherSize)
        return u"size %1x%2"_qs.arg(size.width()).arg(size.height()) + by
            + u"%1x%2"_qs.arg(otherSize.width()).arg(otherSize.height());
    return {};
}

bool scrollSettled(QScrollBar *bar, const std::function<bool()> &atRest, int timeoutMs)
{
    FrameCount count;
    count.start();
    int since = -1;
    const QMetaObject::Connection moving = QObject::connect(bar, &QScrollBar::valueChanged, [&since] { since = -1; });
    const bool rested = QTest::qWaitFor([&] {
        if (!atRest()) {
            since = -1;
            return false;
        }
        if (since < 0)
            since = count.frames;
        // For example, if the position is first accepted at frame 10, the wait succeeds once
        // frames reaches 12. A valueChanged or a rejected check in between resets since and
        // restarts the count.
        return count.frames - since >= 2;
    }, timeoutMs);
    QObject::disconnect(moving);
    return rested;
}

QString placesDiffer(HistoryTextView &view, const CaptionAppearance &look, QList<HistoryText::Paragraph> paragraphs,
                     qsizetype step, HistoryTextView *reference, int timeoutMs)
{
    const auto shown = [&look, timeoutMs](HistoryTextView &target, const QList<HistoryText::Paragraph> &list) {
        target.setParagraphs(list, look);
        return QTest::qWaitFor([&target] { return target.settled(); }, timeoutMs);
    };
    // Edits go backwards from the last paragraph. With 10 paragraphs and step 3, indices 9, 6, 3
    // and 0 are edited, and each edit stays in the by-value copy for later rounds.
    for (qsizetype i = paragraphs.size() - 1; i >= 0; i -= step) {
        paragraphs[i].primary += QStringLiteral("（改）");
        if (!shown(view, paragraphs))
            return QStringLiteral("paragraph %1 not shown").arg(i);
        HistoryScrollState freshState;
        std::unique_ptr<HistoryTextView> fresh;
        // freshState is declared before fresh, so it outlives the view that uses it. The new view
        // is sized like the tested one so both wrap alike.
        if (!reference) {
            fresh = std::make_unique<HistoryTextView>(&freshState);
            fresh->resize(view.size());
            fresh->show();
        }
        HistoryTextView &other = reference ? *reference : *fresh;
        if (!shown(other, paragraphs))
            return QStringLiteral("paragraph %1 not shown by the other view").arg(i);
        const QString text = view.document()->toPlainText();
        const QString otherText = other.document()->toPlainText();
        if (text != otherText)
            return QStringLiteral("after changing paragraph %1 of %2:\n%3\nnot\n%4")
                .arg(i)
                .arg(paragraphs.size())
                .arg(text.right(400), otherText.right(400));
        // A view that rendered them at once lays the blocks out where the edited one should have.
        const QString blocks = fresh ? layoutsDiffer(view.document(), other.document(), u"at once"_qs) : QString();
        if (!blocks.isEmpty())
            return u"after changing paragraph %1 of %2: "_qs.arg(i).arg(paragraphs.size()) + blocks;
    }
    return {};
}
