#pragma once

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>

#include <vector>

class QTextLayout;

// The document layout of the caption history. Qt's own document layout lays out the text of
// every block in the block's QTextLayout and keeps it, lines and all, for as long as the block
// lives: a few hundred bytes a block, the largest part of what a long meeting's history holds.
// This layout keeps only each block's place and size. It measures a block with a text layout of
// its own that it drops at once, and lays out a block's own layout only when the block is drawn,
// hit, or its rectangle is asked for (Qt's text cursor and text edit ask for the rectangle
// before they read a block's lines). Such a block keeps its layout until the block is replaced:
// laidOutOutside() names those away from the view, and the history view renders their
// paragraphs again to give the memory back.
//
// It lays out what the history's document holds: plain blocks in the root frame, with top and
// bottom margins, left and right margins, an alignment, and single, proportional or
// line-distance line heights, left to right. Places are those Qt's layout gives such a document
// (the tests compare both). The blocks it laid out carry a mark in their user data, which moves
// with a block's data through edits; nothing else may set a block's user data. Main thread
// only, like its document.
class HistoryTextLayout final : public QAbstractTextDocumentLayout {
    Q_OBJECT

public:
    explicit HistoryTextLayout(QTextDocument *document);
    ~HistoryTextLayout() override;

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override;
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // The numbers of the blocks whose own layout is laid out while their rectangle lies wholly
    // above `top` or below `bottom`; in order.
    std::vector<int> laidOutOutside(double top, double bottom) const;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // One block's place, in the text engine's unit of 1/64 pixel: the top of its layout, how far
    // down the next block's margin starts, and its lines' extent below the top.
    struct Place {
        qint64 top = 0;
        qint32 flow = 0;
        qint32 linesTop = 0;
        qint32 linesHeight = 0;
        qint32 linesWidth = 0;
        qint32 reach = 0; // the right end of the widest line, its block's right margin included
    };
    struct Frame;

    Frame frame() const;
    // Lays `layout` out for `block` with its top at `top`; fills `place` when given.
    void layBlock(QTextLayout *layout, const QTextBlock &block, qint64 top, const Frame &frame, Place *place) const;
    // Measures `count` blocks from `first`, the first of them starting at `flowTop`.
    void measure(QTextBlock first, int count, qint64 flowTop, const Frame &frame);
    qint64 startOf(const QTextBlock &block, qint64 flowTop) const;
    void layoutAll();
    bool layoutChange(int from, int charsAdded);
    void finish(const Frame &frame);
    void relayLaidOut(int fromBlock) const;
    // The block's own layout, laid out at its place.
    QTextLayout *laidOut(const QTextBlock &block) const;
    QRectF rectOf(int number) const;
    // The first block whose lines reach down to `y` or further.
    int firstReaching(qint64 y) const;

    std::vector<Place> m_places;
    mutable std::vector<int> m_laidOut; // block numbers, ascending
    bool m_valid = false;
    qint64 m_left = 0; // where the blocks' layouts start, as of the last layout
    qint64 m_width = 0;
    qint64 m_height = 0;
    QSizeF m_reportedSize;
};
