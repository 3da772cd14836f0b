#include "TestMain.h"

#include "HistoryViewProbes.h"
#include "display/HistoryScrollState.h"
#include "display/HistoryTextLayout.h"
#include "display/HistoryTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QBackingStore>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <functional>
#include <memory>

namespace {

constexpr int waitMs = 10000;

using Paragraph = HistoryText::Paragraph;

// A meeting's paragraphs: Chinese over English, English alone, turns, a third language, names
// marked, a line waiting for its translation, and the newest with live text.
QList<Paragraph> meeting(int count)
{
    QList<Paragraph> list;
    for (int i = 0; i < count; ++i) {
        Paragraph p;
        p.turn = i % 7 == 3;
        if (i % 5 == 4) {
            p.primary = u"Only English here, sentence %1, long enough to wrap across a narrow panel more than once."_qs.arg(i);
        } else {
            p.primary = u"第%1句：我们看了第三季度的数字，团队认为计划仍然可行，但市场预算还要再审一遍。"_qs.arg(i);
            p.secondary = u"Sentence %1: Tarvick looked at the numbers for the third quarter; the plan still works."_qs.arg(i);
        }
        if (i % 11 == 6)
            p.original = u"Frase %1 en español, dicha por Oberth."_qs.arg(i);
        if (i % 9 == 2)
            p.highlights = {u"Tarvick"_qs, u"第三季度"_qs};
        p.primaryDim = i % 13 == 5;
        list.append(p);
    }
    if (!list.isEmpty()) {
        list.last().latest = true;
        list.last().live = u" 后面还在说"_qs;
    }
    return list;
}

struct ViewRig {
    ViewRig(int width, int height)
        : view(std::make_unique<HistoryTextView>(&state))
    {
        view->resize(width, height);
        view->show();
    }
    QTextDocument *doc() const { return view->document(); }
    HistoryTextLayout *layout() const { return static_cast<HistoryTextLayout *>(doc()->documentLayout()); }
    QScrollBar *bar() const { return view->verticalScrollBar(); }
    void show(const QList<Paragraph> &paragraphs)
    {
        view->setParagraphs(paragraphs, look);
    }
    // The whole update shown, and the view following it at rest at the newest line.
    bool settle() const
    {
        QScrollBar *scroll = bar();
        return QTest::qWaitFor([&] { return view->settled(); }, waitMs)
            && scrollSettled(scroll, [scroll] { return scroll->value() == scroll->maximum(); }, waitMs);
    }

    HistoryScrollState state;
    std::unique_ptr<HistoryTextView> view;
    CaptionAppearance look;
};

// The same document laid out by Qt's own document layout.
std::unique_ptr<QTextDocument> reference(const QTextDocument *doc)
{
    std::unique_ptr<QTextDocument> copy(doc->clone());
    copy->setDefaultFont(doc->defaultFont());
    copy->setDefaultTextOption(doc->defaultTextOption());
    copy->setDocumentMargin(doc->documentMargin());
    copy->setPageSize(doc->pageSize());
    return copy;
}

// Where the history's layout places the document otherwise than Qt's layout: each block's
// rectangle as measured (before its own layout is laid out), its lines once laid out, and the
// document's size; nothing when all is the same.
QString differences(QTextDocument *doc)
{
    const std::unique_ptr<QTextDocument> qt = reference(doc);
    return layoutsDiffer(doc, qt.get(), u"Qt"_qs);
}

// Hits over the document, a few points across every 7 pixels down, each way of hitting.
QString hitDifferences(QTextDocument *doc)
{
    const std::unique_ptr<QTextDocument> qt = reference(doc);
    const QSizeF size = qt->documentLayout()->documentSize();
    for (double y = -10; y < size.height() + 20; y += 7) {
        for (const double x : {-5.0, 3.0, 57.5, size.width() / 2, size.width() - 2, size.width() + 30}) {
            for (const Qt::HitTestAccuracy accuracy : {Qt::FuzzyHit, Qt::ExactHit}) {
                const int ours = doc->documentLayout()->hitTest(QPointF(x, y), accuracy);
                const int theirs = qt->documentLayout()->hitTest(QPointF(x, y), accuracy);
                if (ours != theirs)
                    return u"%1,%2 (%3): %4, Qt %5"_qs.arg(x).arg(y).arg(int(accuracy)).arg(ours).arg(theirs);
            }
        }
    }
    return {};
}

QImage drawn(QTextDocument *doc, const QRectF &clip, int from, int to)
{
    QImage image(clip.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(-clip.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    QAbstractTextDocumentLayout::Selection selection;
    selection.cursor = QTextCursor(doc);
    selection.cursor.setPosition(from);
    selection.cursor.setPosition(to, QTextCursor::KeepAnchor);
    selection.format.setBackground(QColor(40, 90, 200));
    selection.format.setForeground(Qt::white);
    context.selections.append(selection);
    doc->documentLayout()->draw(&painter, context);
    return image;
}

// The blocks whose own layout holds lines, by number. Asking a block for its layout makes an
// empty one: that is no laid-out text.
QList<int> laidOutBlocks(QTextDocument *doc)
{
    QList<int> numbers;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.layout()->lineCount() > 0)
            numbers.append(block.blockNumber());
    }
    return numbers;
}

// The blocks that keep a layout laid out once and emptied since: placed, with no lines. Such a
// layout lives as long as its block, and the history layout no longer knows of it.
QList<int> emptiedLayouts(QTextDocument *doc)
{
    QList<int> numbers;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (layout->lineCount() == 0 && !layout->position().isNull())
            numbers.append(block.blockNumber());
    }
    return numbers;
}

// The blocks that lie, wholly or in part, within `reach` of the view, by number; measured on
// Qt's layout of the same document, so that no block of the view is laid out for it.
QList<int> blocksNear(ViewRig &rig, double reach)
{
    const std::unique_ptr<QTextDocument> qt = reference(rig.doc());
    const double top = rig.bar()->value() - reach;
    const double bottom = rig.bar()->value() + rig.view->viewport()->height() + reach;
    QList<int> numbers;
    for (QTextBlock block = qt->begin(); block.isValid(); block = block.next()) {
        const QRectF r = qt->documentLayout()->blockBoundingRect(block);
        if (r.bottom() >= top && r.top() <= bottom)
            numbers.append(block.blockNumber());
    }
    return numbers;
}

// Why more blocks keep laid-out text than those near the view, the paragraph of the cursor at
// the start and a batch waiting to be given back; or nothing.
QString tooManyLaidOut(ViewRig &rig)
{
    const QList<int> near = blocksNear(rig, std::max(rig.view->viewport()->height(), 200));
    int far = 0;
    for (const int number : laidOutBlocks(rig.doc())) {
        if (number > 3 && !near.contains(number))
            ++far;
    }
    if (far < HistoryTextView::farLaidOutBlocks)
        return {};
    return u"%1 blocks laid out away from the view, of %2"_qs.arg(far).arg(rig.doc()->blockCount());
}

// The history view inside an opaque panel, as the caption panel holds it: a repaint of part of
// the view paints the panel's background there first, so what a paint leaves out still shows
// what was there before. The window is tall enough for every paragraph, so nothing scrolls.
struct PanelRig {
    PanelRig()
        : view(new HistoryTextView(&state, &panel))
    {
        panel.setAutoFillBackground(true);
        QPalette dark = panel.palette();
        dark.setColor(QPalette::Window, QColor(20, 30, 40));
        panel.setPalette(dark);
        panel.resize(1100, 700);
        view->setGeometry(panel.rect());
        view->viewport()->installEventFilter(&paints);
        panel.show();
    }
    // Counts the paints of the view's text.
    struct Paints final : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    };
    // What the window shows: its backing store as the last paints left it.
    QImage screen()
    {
        QPaintDevice *device = panel.backingStore()->paintDevice();
        return device->devType() == QInternal::Image ? static_cast<QImage *>(device)->copy() : QImage();
    }
    // Waits for the next paint of the text after `from` paints.
    bool painted(int from) const
    {
        return QTest::qWaitFor([&] { return paints.count > from; }, waitMs);
    }

    HistoryScrollState state;
    Paints paints;
    QWidget panel;
    HistoryTextView *view;
    CaptionAppearance look;
};

// The rows of `shown` that differ from `full`, as runs "first-last".
QString rowsDiffering(const QImage &shown, const QImage &full)
{
    QStringList runs;
    int start = -1;
    for (int y = 0; y <= shown.height(); ++y) {
        const bool differs = y < shown.height() && [&] {
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) != full.pixel(x, y))
                    return true;
            }
            return false;
        }();
        if (differs && start < 0)
            start = y;
        if (!differs && start >= 0) {
            runs.append(u"%1-%2"_qs.arg(start).arg(y - 1));
            start = -1;
        }
    }
    return runs.join(u", "_qs);
}

}

// The caption history's document layout against Qt's own, and the text layouts it keeps.
class HistoryTextLayoutTest final : public QObject {
    Q_OBJECT

private slots:
    void placesAsQtDoes_data();
    void placesAsQtDoes();
    void plainDocumentWithMargins();
    void drawsAsQtDoes();
    void aChangeRepaintsFromWhereItStarts();
    void aChangeRepaintsAllItMoved_data();
    void aChangeRepaintsAllItMoved();
    void farParagraphsKeepNoLayout();
    void selectionKeepsItsParagraphs();
    void newLookOverALongHistory();
};

void HistoryTextLayoutTest::placesAsQtDoes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("count");
    QTest::newRow("narrow") << 260 << 40;
    QTest::newRow("panel") << 400 << 60;
    QTest::newRow("wide") << 1100 << 25;
}

// Through the view's own updates: the first render, a paragraph in the middle growing, the
// newest changing, paragraphs going, and the width changing.
void HistoryTextLayoutTest::placesAsQtDoes()
{
    QFETCH(int, width);
    QFETCH(int, count);
    ViewRig rig(width, 300);
    QList<Paragraph> paragraphs = meeting(count);
    rig.show(paragraphs);
    QVERIFY(rig.settle());
    QCOMPARE(differences(rig.doc()), QString());
    QCOMPARE(hitDifferences(rig.doc()), QString());

    paragraphs[count / 3].secondary += u" And then a good deal more was said about the budget of the spring."_qs;
    paragraphs[count / 3].highlights = {u"budget"_qs};
    rig.show(paragraphs);
    QVERIFY(rig.settle());
    QCOMPARE(differences(rig.doc()), QString());

    paragraphs.last().live = u" 又说了很长很长很长很长很长很长很长很长很长很长的一段话"_qs;
    rig.show(paragraphs);
    QVERIFY(rig.settle());
    QCOMPARE(differences(rig.doc()), QString());

    paragraphs.remove(count / 2, 3);
    paragraphs.last().live.clear();
    rig.show(paragraphs);
    QVERIFY(rig.settle());
    QCOMPARE(differences(rig.doc()), QString());
    QCOMPARE(hitDifferences(rig.doc()), QString());

    rig.view->resize(width * 2 / 3, 300);
    QVERIFY(rig.settle());
    QCOMPARE(differences(rig.doc()), QString());
    QCOMPARE(hitDifferences(rig.doc()), QString());
}

// The frame's margins, side margins, alignment and line heights the history itself does not use.
void HistoryTextLayoutTest::plainDocumentWithMargins()
{
    QTextDocument doc;
    doc.setDocumentLayout(new HistoryTextLayout(&doc));
    doc.setDocumentMargin(6);
    QTextCursor cursor(&doc);
    for (int i = 0; i < 12; ++i) {
        QTextBlockFormat format;
        format.setTopMargin(i % 3 * 4.3);
        format.setBottomMargin(i % 4 * 2.7);
        format.setLeftMargin(i % 2 * 9);
        format.setRightMargin(i % 5 == 1 ? 14 : 0);
        if (i % 4 == 3)
            format.setLineHeight(i % 8 == 3 ? 80 : 120, QTextBlockFormat::ProportionalHeight);
        else if (i % 4 == 2)
            format.setLineHeight(5.5, QTextBlockFormat::LineDistanceHeight);
        if (i % 5 == 3)
            format.setAlignment(Qt::AlignRight);
        if (i > 0)
            cursor.insertBlock(format);
        else
            cursor.setBlockFormat(format);
        QTextCharFormat chars;
        QFont font;
        font.setPixelSize(11 + i * 2);
        chars.setFont(font);
        cursor.insertText(u"Block %1 of a plain document, with words enough to wrap a line or two. 第%1段。"_qs.arg(i),
                          chars);
    }
    doc.setPageSize(QSizeF(330, -1));
    QCOMPARE(differences(&doc), QString());
    QCOMPARE(hitDifferences(&doc), QString());
}

// The same pixels, a selection across paragraphs included.
void HistoryTextLayoutTest::drawsAsQtDoes()
{
    ViewRig rig(400, 300);
    rig.show(meeting(30));
    QVERIFY(rig.settle());
    const std::unique_ptr<QTextDocument> qt = reference(rig.doc());
    const int from = rig.doc()->findBlockByNumber(9).position() + 4;
    const int to = rig.doc()->findBlockByNumber(14).position() + 7;
    const QRectF clip(0, rig.layout()->blockBoundingRect(rig.doc()->findBlockByNumber(7)).top() + 3, 400, 260);
    const QImage ours = drawn(rig.doc(), clip, from, to);
    const QImage theirs = drawn(qt.get(), clip, from, to);
    QVERIFY(ours == theirs);
    // Text and selection were drawn.
    int selected = 0;
    int ink = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            const QColor c = ours.pixelColor(x, y);
            selected += c == QColor(40, 90, 200) ? 1 : 0;
            ink += c != QColor(Qt::white) ? 1 : 0;
        }
    }
    QVERIFY2(selected > 1000 && ink > selected + 1000, qPrintable(u"%1 %2"_qs.arg(selected).arg(ink)));
}

// The newest paragraph changing lays out and repaints the end of the document only: the blocks
// above it keep their places, and their laid-out text.
void HistoryTextLayoutTest::aChangeRepaintsFromWhereItStarts()
{
    ViewRig rig(400, 300);
    QList<Paragraph> paragraphs = meeting(60);
    rig.show(paragraphs);
    QVERIFY(rig.settle());
    const QTextBlock earlier = rig.doc()->findBlockByNumber(rig.doc()->blockCount() - 12);
    const double earlierTop = rig.layout()->blockBoundingRect(earlier).top();
    const QTextLine earlierLine = earlier.layout()->lineAt(0);
    QList<QRectF> repainted;
    const QMetaObject::Connection watching = QObject::connect(rig.layout(), &QAbstractTextDocumentLayout::update,
                                                              [&](const QRectF &rect) { repainted.append(rect); });
    paragraphs.last().live = u" 还在说"_qs;
    rig.show(paragraphs);
    QObject::disconnect(watching);
    QVERIFY(!repainted.isEmpty());
    for (const QRectF &area : repainted)
        QVERIFY2(area.top() > earlierTop, qPrintable(rectText(area)));
    QVERIFY(earlier.layout()->lineCount() > 0);
    QCOMPARE(earlier.layout()->lineAt(0).textLength(), earlierLine.textLength());
    QCOMPARE(differences(rig.doc()), QString());
}

void HistoryTextLayoutTest::aChangeRepaintsAllItMoved_data()
{
    QTest::addColumn<QString>("change");
    // The translations of four waiting lines arrive at once: they brighten, nothing moves.
    QTest::newRow("several paragraphs, same height") << u"same height"_qs;
    QTest::newRow("a paragraph grows") << u"grows"_qs;
    QTest::newRow("a paragraph shrinks") << u"shrinks"_qs;
}

// A change in the middle of the history, as the user sees it: the window shows what painting the
// whole view again shows. Every changed paragraph and every block that moved is repainted; none
// keeps its old pixels.
void HistoryTextLayoutTest::aChangeRepaintsAllItMoved()
{
    QFETCH(QString, change);
    PanelRig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.panel));
    QList<Paragraph> paragraphs = meeting(6);
    for (qsizetype i = 1; i < 5; ++i)
        paragraphs[i].primaryDim = true;
    const int empty = rig.paints.count;
    rig.view->setParagraphs(paragraphs, rig.look);
    QVERIFY(rig.view->settled());
    QVERIFY(rig.painted(empty));
    QCoreApplication::processEvents();
    QVERIFY(!rig.screen().isNull());
    QCOMPARE(rig.view->verticalScrollBar()->maximum(), 0);

    QAbstractTextDocumentLayout *layout = rig.view->document()->documentLayout();
    const auto newestTop = [&] { return layout->blockBoundingRect(rig.view->document()->lastBlock().previous()).top(); };
    const QSizeF size = layout->documentSize();
    const double top = newestTop();
    if (change == u"same height") {
        for (qsizetype i = 1; i < 5; ++i)
            paragraphs[i].primaryDim = false;
    } else if (change == u"grows") {
        paragraphs[1].secondary += u" And a good deal more was said about the budget of the spring."_qs;
    } else {
        paragraphs[1].secondary.clear();
    }
    QStringList asked;
    const QMetaObject::Connection watching = QObject::connect(
        layout, &QAbstractTextDocumentLayout::update, [&asked](const QRectF &area) { asked.append(rectText(area)); });
    const int before = rig.paints.count;
    rig.view->setParagraphs(paragraphs, rig.look);
    QObject::disconnect(watching);
    // Nothing below the change moved, or the newest paragraph did.
    if (change == u"same height") {
        QCOMPARE(layout->documentSize(), size);
        QCOMPARE(newestTop(), top);
    } else {
        QVERIFY(newestTop() != top);
    }
    QVERIFY2(rig.painted(before), qPrintable(u"nothing repainted; asked for "_qs + asked.join(u"; "_qs)));
    const QImage shown = rig.screen();

    const int edited = rig.paints.count;
    rig.view->viewport()->update();
    QVERIFY(rig.painted(edited));
    const QImage full = rig.screen();
    QCOMPARE(shown.size(), full.size());
    const QString stale = rowsDiffering(shown, full);
    QVERIFY2(stale.isEmpty(), qPrintable(u"rows %1 of the window still show what was there before the change; "
                                         "the layout asked to repaint %2"_qs.arg(stale, asked.join(u"; "_qs))));
}

// A long meeting, one paragraph more each turn as the model sends them, the view following:
// only the paragraphs near the view keep laid-out text, and the document still shows, places,
// scrolls to and hits all of them as Qt's layout does.
void HistoryTextLayoutTest::farParagraphsKeepNoLayout()
{
    ViewRig rig(400, 200);
    QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
    const QList<Paragraph> all = meeting(240);
    QList<Paragraph> shown;
    for (const Paragraph &p : all) {
        if (!shown.isEmpty()) {
            shown.last().latest = false;
            shown.last().live.clear();
        }
        shown.append(p);
        shown.last().latest = true;
        rig.show(shown);
        QCoreApplication::processEvents();
    }
    QVERIFY(rig.settle());
    QCoreApplication::processEvents();
    QCOMPARE(rig.bar()->value(), rig.bar()->maximum());
    QVERIFY(rig.doc()->blockCount() > 400);
    QCOMPARE(tooManyLaidOut(rig), QString());
    // Without the paragraphs rendered again, every block the view followed past would keep it.
    QVERIFY(laidOutBlocks(rig.doc()).size() < rig.doc()->blockCount() / 4);
    // Nor is a layout left behind emptied on a block that an edit handed it to.
    QVERIFY2(emptiedLayouts(rig.doc()).isEmpty(), qPrintable([&] { QStringList l; for (int n : emptiedLayouts(rig.doc())) l.append(QString::number(n) + u":"_qs + rig.doc()->findBlockByNumber(n).text().left(12)); return l.join(u" "_qs) + u" of "_qs + QString::number(rig.doc()->blockCount()); }()));

    // The text is the whole meeting, as a view that showed it at once has it.
    ViewRig fresh(400, 200);
    fresh.show(shown);
    QVERIFY(fresh.settle());
    QCOMPARE(rig.doc()->toPlainText(), fresh.doc()->toPlainText());

    // Scrolled to the start, the first paragraphs are drawn and laid out; the newest, now far
    // away, give theirs back.
    // Scrolled through it to the start, the paragraphs drawn on the way are laid out; those the
    // view left give their text back.
    for (int step = 23; step >= 0; --step) {
        rig.bar()->setValue(rig.bar()->maximum() * step / 24);
        QTRY_VERIFY_WITH_TIMEOUT(laidOutBlocks(rig.doc()).contains(blocksNear(rig, 0).at(1)), waitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(laidOutBlocks(rig.doc()).contains(1), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(tooManyLaidOut(rig), QString(), waitMs);
    // The caption view is told a turn later.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!rig.state.following());

    // Every place, line and hit is still Qt's.
    QCOMPARE(hitDifferences(rig.doc()), QString());
    QCOMPARE(differences(rig.doc()), QString());
    // The paragraphs given back their text, and all the others, are edited where they lie.
    QCOMPARE(placesDiffer(*rig.view, rig.look, shown, 1, fresh.view.get(), waitMs), QString());
}

// A selection the user made stays as it was while the paragraphs around it give their laid-out
// text back: the paragraphs it touches are not rendered again.
void HistoryTextLayoutTest::selectionKeepsItsParagraphs()
{
    ViewRig rig(700, 700);
    QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
    QList<Paragraph> shown = meeting(120);
    rig.show(shown);
    QVERIFY(rig.settle());

    // The user scrolls up, selects across a few paragraphs there, and goes back to the newest.
    {
        const std::unique_ptr<QTextDocument> qt = reference(rig.doc());
        rig.bar()->setValue(int(qt->documentLayout()->blockBoundingRect(qt->findBlockByNumber(40)).top()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(laidOutBlocks(rig.doc()).contains(41), waitMs);
    QList<int> drawn;
    for (const int number : laidOutBlocks(rig.doc()))
        if (number >= 40 && number < 100)
            drawn.append(number);
    // A paragraph is at most four blocks: the one away from the selection is another's.
    QVERIFY2(drawn.size() >= 6 && drawn.at(drawn.size() - 2) - drawn.at(0) >= 4,
             qPrintable(QString::number(drawn.size())));
    const int away = drawn.at(0);
    const QTextBlock first = rig.doc()->findBlockByNumber(drawn.at(drawn.size() - 2));
    const QTextBlock last = rig.doc()->findBlockByNumber(drawn.at(drawn.size() - 1));
    QTextCursor selection(rig.doc());
    selection.setPosition(first.position() + 2);
    selection.setPosition(last.position() + 5, QTextCursor::KeepAnchor);
    const int anchor = selection.anchor();
    const int position = selection.position();
    rig.view->setTextCursor(selection);
    const QString selected = rig.view->textCursor().selectedText();
    QVERIFY(!selected.isEmpty());
    rig.state.jump();
    QVERIFY(rig.settle());

    const QList<Paragraph> more = meeting(260);
    for (qsizetype i = shown.size(); i < more.size(); ++i) {
        shown.last().latest = false;
        shown.last().live.clear();
        shown.append(more.at(i));
        rig.show(shown);
        QCoreApplication::processEvents();
    }
    QVERIFY(rig.settle());
    QCoreApplication::processEvents();

    // The selection is the same, and the far paragraphs around it gave their text back.
    QCOMPARE(rig.view->textCursor().anchor(), anchor);
    QCOMPARE(rig.view->textCursor().position(), position);
    QCOMPARE(rig.view->textCursor().selectedText(), selected);
    QVERIFY(!laidOutBlocks(rig.doc()).contains(away));
}

// A new look renders the whole history again, newest first, a slice a turn, while paragraphs
// far from the view give their laid-out text back: the end is the history in the new look.
void HistoryTextLayoutTest::newLookOverALongHistory()
{
    ViewRig rig(400, 200);
    QVERIFY(QTest::qWaitForWindowExposed(rig.view.get()));
    const QList<Paragraph> shown = meeting(160);
    rig.show(shown);
    QVERIFY(rig.settle());
    // The first paragraphs asked for their places, as a selection or a reader would: far from
    // the view, laid out, waiting to give their text back.
    for (QTextBlock block = rig.doc()->begin(); block.blockNumber() < 4 * HistoryTextView::farLaidOutBlocks;
         block = block.next())
        rig.layout()->blockBoundingRect(block);
    rig.look.chineseSize += 6;
    rig.show(shown);
    QVERIFY(!rig.view->settled());
    QVERIFY(rig.settle());
    QCoreApplication::processEvents();

    ViewRig fresh(400, 200);
    fresh.look = rig.look;
    fresh.show(shown);
    QVERIFY(fresh.settle());
    QCOMPARE(rig.doc()->toPlainText(), fresh.doc()->toPlainText());
    const auto sizes = [](QTextDocument *doc) {
        QList<int> list;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
                list.append(it.fragment().charFormat().font().pixelSize());
        }
        return list;
    };
    QCOMPARE(sizes(rig.doc()), sizes(fresh.doc()));
    QCOMPARE(differences(rig.doc()), QString());
    QCOMPARE(placesDiffer(*rig.view, rig.look, shown, 1, fresh.view.get(), waitMs), QString());
}

DODEDAROV_TEST(HistoryTextLayoutTest)
#include "HistoryTextLayoutTest.moc"
