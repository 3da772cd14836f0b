#include "display/HistoryTextLayout.h"

#include "common/ListRoom.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>
#include <climits>

namespace {

// The text engine places lines in 64ths of a pixel and cuts a length to that unit towards zero;
// counting the same way puts every line exactly where the engine's own arithmetic would.
qint64 units(qreal pixels)
{
    return qint64(pixels * 64);
}

qreal pixels(qint64 units)
{
    return qreal(units) / 64;
}

// The mark of a block whose own layout this layout laid out. Being the block's data, it goes
// where the block's layout goes when an edit hands one block's data to another, and goes away
// with it.
class LaidOutMark final : public QTextBlockUserData {
};

bool marked(const QTextBlock &block)
{
    return dynamic_cast<const LaidOutMark *>(block.userData()) != nullptr;
}

} // namespace

struct HistoryTextLayout::Frame {
    qint64 left = 0;   // where the blocks' layouts start
    qint64 top = 0;    // where the first block starts
    qint64 width = 0;  // the width the blocks share
    qint64 sides = 0;  // what the frame adds left and right of the blocks
    qint64 bottom = 0; // what the frame adds below the last block
};

HistoryTextLayout::HistoryTextLayout(QTextDocument *document)
    : QAbstractTextDocumentLayout(document)
{
}

HistoryTextLayout::~HistoryTextLayout() = default;

HistoryTextLayout::Frame HistoryTextLayout::frame() const
{
    const QTextFrameFormat format = document()->rootFrame()->frameFormat();
    const qint64 inset = units(format.border() + format.padding());
    Frame f;
    f.left = units(format.leftMargin()) + inset;
    f.top = units(format.topMargin()) + inset;
    f.sides = f.left + units(format.rightMargin()) + inset;
    f.bottom = units(format.bottomMargin()) + inset;
    f.width = units(std::max(qreal(0), document()->pageSize().width())) - f.sides;
    return f;
}

void HistoryTextLayout::layBlock(QTextLayout *layout, const QTextBlock &block, qint64 top, const Frame &frame,
                                 Place *place) const
{
    const QTextBlockFormat format = block.blockFormat();
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    if (format.hasProperty(QTextFormat::BlockAlignment))
        option.setAlignment(QStyle::visualAlignment(Qt::LeftToRight, format.alignment()));
    if (document()->pageSize().width() < 0)
        option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);
    layout->setPosition(QPointF(pixels(frame.left), pixels(top)));

    const qint64 left = units(format.leftMargin());
    const qint64 right = units(format.rightMargin());
    const qreal width = pixels(std::max<qint64>(0, frame.width - left - right));
    // A line advances the flow by its whole pixels, as the engine rounds a line's height up;
    // what the block covers ends at the last line's own bottom when that is lower.
    qint64 y = 0;
    qint64 bottom = 0;
    qint64 reach = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(pixels(left), pixels(y)));
        const qreal whole = std::ceil(line.ascent() + line.descent() + line.leading());
        bottom = y + units(format.lineHeight(line.height(), 1));
        y += units(format.lineHeight(whole, 1));
        reach = std::max(reach, units(line.x() + line.naturalTextWidth()) + right);
    }
    layout->endLayout();

    if (place) {
        const QRectF lines = layout->boundingRect();
        place->top = top;
        place->flow = qint32(std::max(y, bottom));
        place->linesTop = qint32(units(lines.top()));
        place->linesHeight = qint32(units(lines.height()));
        place->linesWidth = qint32(units(lines.width()));
        place->reach = qint32(reach);
    }
}

qint64 HistoryTextLayout::startOf(const QTextBlock &block, qint64 flowTop) const
{
    const QTextBlock previous = block.previous();
    if (!previous.isValid())
        return flowTop;
    // Adjoining margins overlap: the larger of the two parts the blocks.
    return flowTop + units(std::max(block.blockFormat().topMargin(), previous.blockFormat().bottomMargin()));
}

void HistoryTextLayout::measure(QTextBlock block, int count, qint64 flowTop, const Frame &frame)
{
    const size_t first = size_t(block.blockNumber());
    for (int i = 0; i < count && block.isValid(); ++i, block = block.next()) {
        Place &place = m_places[first + size_t(i)];
        place = Place();
        if (!block.isVisible()) {
            place.top = flowTop;
            continue;
        }
        // A layout of its own: the block's layout is not made here.
        QTextLayout scratch(block);
        layBlock(&scratch, block, startOf(block, flowTop), frame, &place);
        flowTop = place.top + place.flow;
    }
}

void HistoryTextLayout::finish(const Frame &frame)
{
    qint64 reach = 0;
    for (const Place &place : m_places)
        reach = std::max<qint64>(reach, place.reach);
    const Place &last = m_places.back();
    m_height = last.top + last.flow + frame.bottom;
    m_width = std::max(frame.width, reach) + frame.sides;
    m_left = frame.left;
    m_valid = true;
}

void HistoryTextLayout::layoutAll()
{
    // The blocks that hold a laid-out layout are laid out again where they now are.
    m_laidOut.clear();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (marked(block)) {
            m_laidOut.push_back(block.blockNumber());
            block.clearLayout();
        }
    }
    const Frame f = frame();
    m_places.assign(size_t(document()->blockCount()), Place());
    measure(document()->begin(), document()->blockCount(), f.top, f);
    finish(f);
    relayLaidOut(0);
}

bool HistoryTextLayout::layoutChange(int from, int charsAdded)
{
    QTextDocument *doc = document();
    const int oldCount = int(m_places.size());
    const QTextBlock first = doc->findBlock(from);
    QTextBlock last = doc->findBlock(from + charsAdded);
    if (!last.isValid())
        last = doc->lastBlock();
    if (!first.isValid() || !last.isValid())
        return false;
    const int start = first.blockNumber();
    const int changed = std::max(last.blockNumber(), start) - start + 1;
    const int replaced = changed - (doc->blockCount() - oldCount);
    if (replaced < 0 || start + replaced > oldCount)
        return false;

    // The replaced blocks' layouts went with them. Of the changed blocks that live on, those
    // with a mark hold a layout that an edit may have handed them from another block: laid out
    // again below, at their new places.
    std::vector<int> relay;
    for (QTextBlock block = first; block.isValid() && block.blockNumber() < start + changed; block = block.next()) {
        if (marked(block)) {
            relay.push_back(block.blockNumber());
            block.clearLayout();
        }
    }
    const int grown = changed - replaced;
    std::erase_if(m_laidOut, [&](int n) { return n >= start && n < start + replaced; });
    for (int &n : m_laidOut) {
        if (n >= start + replaced)
            n += grown;
    }
    m_laidOut.insert(std::lower_bound(m_laidOut.begin(), m_laidOut.end(), start), relay.begin(), relay.end());

    const bool hadNext = start + replaced < oldCount;
    const qint64 oldNextTop = hadNext ? m_places[size_t(start + replaced)].top : 0;
    m_places.erase(m_places.begin() + start, m_places.begin() + start + replaced);
    makeRoom(m_places, qsizetype(m_places.size()) + changed);
    m_places.insert(m_places.begin() + start, size_t(changed), Place());

    const Frame f = frame();
    const qint64 flowTop = start > 0 ? m_places[size_t(start - 1)].top + m_places[size_t(start - 1)].flow : f.top;
    measure(first, changed, flowTop, f);

    // The blocks below keep their sizes and move by as much as the change grew or shrank.
    const size_t below = size_t(start + changed);
    if (below < m_places.size() && hadNext) {
        const Place &end = m_places[below - 1];
        const QTextBlock next = doc->findBlockByNumber(int(below));
        const qint64 nextTop = next.isVisible() ? startOf(next, end.top + end.flow) : end.top + end.flow;
        const qint64 shift = nextTop - oldNextTop;
        for (size_t i = below; shift != 0 && i < m_places.size(); ++i)
            m_places[i].top += shift;
    }
    finish(f);
    relayLaidOut(start);
    return true;
}

void HistoryTextLayout::relayLaidOut(int fromBlock) const
{
    const Frame f = frame();
    for (const int number : m_laidOut) {
        if (number < fromBlock)
            continue;
        const QTextBlock block = document()->findBlockByNumber(number);
        QTextLayout *layout = block.layout();
        if (layout->lineCount() == 0)
            layBlock(layout, block, m_places[size_t(number)].top, f, nullptr);
        else
            layout->setPosition(QPointF(pixels(f.left), pixels(m_places[size_t(number)].top)));
    }
}

void HistoryTextLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument *doc = document();
    if (doc->pageSize().isNull()) {
        m_valid = false;
        return;
    }
    const bool whole = !m_valid || m_places.empty() || (charsRemoved == 0 && charsAdded == doc->characterCount());
    const qint64 oldHeight = m_height;
    qreal changedTop = 0;
    if (!whole) {
        const QTextBlock first = doc->findBlock(from);
        if (first.isValid() && first.blockNumber() < int(m_places.size()))
            changedTop = pixels(m_places[size_t(first.blockNumber())].top);
    }
    if (whole || !layoutChange(from, charsAdded))
        layoutAll();

    const QSizeF size = documentSize();
    if (size != m_reportedSize) {
        m_reportedSize = size;
        emit documentSizeChanged(size);
    }
    // What moved is repainted: from the change down, to the end when the blocks below moved.
    QRectF area(0, changedTop, qreal(INT_MAX), qreal(INT_MAX));
    if (!whole && oldHeight == m_height) {
        const QTextBlock last = doc->findBlock(std::min(from + charsAdded, doc->characterCount() - 1));
        if (last.isValid()) {
            const Place &place = m_places[size_t(last.blockNumber())];
            area.setBottom(std::max(rectOf(last.blockNumber()).bottom(), pixels(place.top + place.flow)));
        }
    }
    emit update(area);
}

QTextLayout *HistoryTextLayout::laidOut(const QTextBlock &block) const
{
    QTextLayout *layout = block.layout();
    if (marked(block))
        return layout;
    const int number = block.blockNumber();
    layBlock(layout, block, m_places[size_t(number)].top, frame(), nullptr);
    QTextBlock(block).setUserData(new LaidOutMark);
    m_laidOut.insert(std::lower_bound(m_laidOut.begin(), m_laidOut.end(), number), number);
    return layout;
}

QRectF HistoryTextLayout::rectOf(int number) const
{
    const Place &place = m_places[size_t(number)];
    return QRectF(pixels(m_left), pixels(place.top + place.linesTop), pixels(place.linesWidth),
                  pixels(place.linesHeight));
}

int HistoryTextLayout::firstReaching(qint64 y) const
{
    const auto at = std::partition_point(m_places.begin(), m_places.end(), [y](const Place &place) {
        return place.top + place.linesTop + place.linesHeight < y;
    });
    return int(at - m_places.begin());
}

QRectF HistoryTextLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (!m_valid || !block.isValid() || !block.isVisible() || block.blockNumber() >= int(m_places.size()))
        return QRectF();
    // Whoever asks for the rectangle reads the block's lines next.
    laidOut(block);
    return rectOf(block.blockNumber());
}

std::vector<int> HistoryTextLayout::laidOutOutside(double top, double bottom) const
{
    std::vector<int> out;
    for (const int number : m_laidOut) {
        const QRectF r = rectOf(number);
        if (r.bottom() < top || r.top() > bottom)
            out.push_back(number);
    }
    return out;
}

int HistoryTextLayout::pageCount() const
{
    return 1;
}

QSizeF HistoryTextLayout::documentSize() const
{
    return QSizeF(pixels(m_width), pixels(m_height));
}

QRectF HistoryTextLayout::frameBoundingRect(QTextFrame *frame) const
{
    if (frame != document()->rootFrame())
        return QRectF();
    return QRectF(QPointF(0, 0), documentSize());
}

int HistoryTextLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    const QTextDocument *doc = document();
    if (!m_valid || m_places.empty())
        return accuracy == Qt::ExactHit ? -1 : 0;
    // Between blocks the hit goes to the start of the block below; past the last block, to the
    // end of the text.
    const qint64 y = units(point.y());
    const int number = firstReaching(y);
    const QTextBlock block = doc->findBlockByNumber(number);
    if (!block.isValid() || !block.isVisible() || y < m_places[size_t(number)].top + m_places[size_t(number)].linesTop) {
        if (accuracy == Qt::ExactHit)
            return -1;
        const QTextBlock above = doc->findBlockByNumber(number - 1);
        return std::min(above.isValid() ? above.position() + above.length() : 0, doc->rootFrame()->lastPosition());
    }
    const QTextLayout *layout = laidOut(block);
    const QPointF at = point - layout->position();
    // A point beside the lines, between two of them or past the last, falls on the nearest line
    // end above it (or start below it); a point on a line, on the character there.
    int offset = 0;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const QRectF text = line.naturalTextRect();
        if (text.top() > at.y()) {
            offset = std::min(offset, line.textStart());
        } else if (text.bottom() <= at.y()) {
            offset = std::max(offset, line.textStart() + line.textLength());
        } else {
            if (accuracy == Qt::ExactHit && (at.x() < text.left() || at.x() > text.right()))
                return -1;
            return block.position()
                + line.xToCursor(at.x(), accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter
                                                                  : QTextLine::CursorBetweenCharacters);
        }
    }
    return accuracy == Qt::ExactHit ? -1 : block.position() + offset;
}

void HistoryTextLayout::draw(QPainter *painter, const PaintContext &context)
{
    if (!m_valid || m_places.empty())
        return;
    const QTextDocument *doc = document();
    const bool clipped = context.clip.isValid();
    int number = clipped ? std::max(0, firstReaching(units(context.clip.top())) - 1) : 0;
    for (QTextBlock block = doc->findBlockByNumber(number); block.isValid(); block = block.next(), ++number) {
        const QRectF lines = rectOf(number);
        if (clipped && lines.top() > context.clip.bottom())
            break;
        if (!block.isVisible() || (clipped && lines.bottom() < context.clip.top()))
            continue;
        const QTextLayout *layout = laidOut(block);
        const int start = block.position();
        const int length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection &selection : context.selections) {
            const int from = std::max(selection.cursor.selectionStart() - start, 0);
            const int to = std::min(selection.cursor.selectionEnd() - start, length);
            if (to > from)
                selections.append({from, to - from, selection.format});
        }
        const QPen pen = painter->pen();
        painter->setPen(context.palette.color(QPalette::Text));
        layout->draw(painter, QPointF(), selections, clipped ? context.clip : QRectF());
        if (context.cursorPosition >= start && context.cursorPosition < start + length)
            layout->drawCursor(painter, QPointF(), context.cursorPosition - start);
        painter->setPen(pen);
    }
}
