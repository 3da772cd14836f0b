/*
 * Tests the caption panel and its controller on the offscreen platform, first through pure
 * functions for caption height, grip rectangles and parsing of stored settings, then with a live
 * controller over a ModelRig model. The live tests show how the controller turns the model's
 * preferences (visibility, appearance, maximised, hovering) into the panel's frame, flags and
 * limits. They also show how it writes the frame back under "CaptionPanelPhone" and the expanded
 * height under "expandedHeight". Many changes land on a later turn of the event loop, so they are
 * awaited with QTRY macros bounded by waitMs.
 */
#include "TestMain.h"

#include "common/UserDefaults.h"
#include "display/CaptionPanel.h"
#include "display/CaptionPanelController.h"
#include "display/HoverView.h"
#include "display/ResizeHandle.h"
#include "display/WindowPlacement.h"
#include "fakes/ModelRig.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Upper bound for each QTRY wait; a check that already holds returns at once.
constexpr int waitMs = 10000;

// The primary screen's area, less any system bars: the maximised frame and the base of the first
// placement.
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Null when the controller has no handle for that edge; callers use the result without checking.
ResizeHandle *grip(CaptionPanelController &controller, ResizeHandle::Edge edge)
{
    for (ResizeHandle *handle : controller.resizeHandles())
        if (handle->edge() == edge)
            return handle;
    return nullptr;
}

}

// The caption panel and its controller on the offscreen platform, driven by a real model.
class CaptionPanelTest final : public QObject {
    Q_OBJECT

private slots:
    void captionHeight_data();
    void captionHeight();
    void gripFrames_data();
    void gripFrames();
    void storedExpandedHeight_data();
    void storedExpandedHeight();
    void storedFrame_data();
    void storedFrame();
    void firstPlacementAndShow();
    void heightFollowsTheModel();
    void gripDrags();
    void maximiseAndRestore();
    void smallWidthChangesDoNotRelayout();
    void hoverReachesTheModel();
    void windowManagerCloseMinimises();
};

void CaptionPanelTest::captionHeight_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("height");
    // Exact pixel heights: adding the English line to a 26-point caption adds 24 pixels, 118
    // against 94.
    QTest::newRow("26, Chinese only") << 26.0 << false << 94;
    QTest::newRow("26, with English") << 26.0 << true << 118;
    // The English line's size has a floor, so an 18-point caption with English still comes to 94.
    QTest::newRow("18, English term never under 12") << 18.0 << true << 94;
}

void CaptionPanelTest::captionHeight()
{
    QFETCH(double, size);
    QFETCH(bool, english);
    QFETCH(int, height);
    QCOMPARE(CaptionPanelController::captionHeight(size, english), height);
}

void CaptionPanelTest::gripFrames_data()
{
    QTest::addColumn<int>("edge");
    QTest::addColumn<QRect>("frame");
    const QSize content(400, 300);
    // The content size only names the 400×300 that gripFrames passes; Q_UNUSED silences the
    // warning.
    Q_UNUSED(content);
    // Worked for 400×300: side grips are 10 wide and run from y 30 to 300 - 18 = 282, a height of
    // 252; the right one starts at 400 - 10 = 390; the bottom grip spans x 18 to 382, a width of
    // 364; corners are 18×18 at 400 - 18 = 382 and 300 - 18 = 282.
    QTest::newRow("left: 30 below the top to 18 above the bottom") << int(ResizeHandle::Edge::left) << QRect(0, 30, 10, 252);
    QTest::newRow("right") << int(ResizeHandle::Edge::right) << QRect(390, 30, 10, 252);
    QTest::newRow("bottom") << int(ResizeHandle::Edge::bottom) << QRect(18, 290, 364, 10);
    QTest::newRow("bottom left") << int(ResizeHandle::Edge::bottomLeft) << QRect(0, 282, 18, 18);
    QTest::newRow("bottom right") << int(ResizeHandle::Edge::bottomRight) << QRect(382, 282, 18, 18);
}

void CaptionPanelTest::gripFrames()
{
    QFETCH(int, edge);
    QFETCH(QRect, frame);
    QCOMPARE(ResizeHandle::frame(ResizeHandle::Edge(edge), QSize(400, 300)), frame);
}

void CaptionPanelTest::storedExpandedHeight_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<double>("height");
    // Only a finite, positive, not too large number is kept; anything else falls back to 340.
    QTest::newRow("a height") << u"500"_qs << 500.0;
    QTest::newRow("not a number") << u"nan"_qs << 340.0;
    QTest::newRow("infinite") << u"inf"_qs << 340.0;
    QTest::newRow("negative") << u"-5"_qs << 340.0;
    QTest::newRow("too large") << u"1e9"_qs << 340.0;
    QTest::newRow("text") << u"tall"_qs << 340.0;
}

void CaptionPanelTest::storedExpandedHeight()
{
    QFETCH(QString, stored);
    QFETCH(double, height);
    TemporarySettings settings;
    settings.writeText(u"expandedHeight="_qs + stored);
    QCOMPARE(CaptionPanelController::storedExpandedHeight(), height);
}

void CaptionPanelTest::storedFrame_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QRect>("frame");
    const QRect first = WindowPlacement::firstCaptionFrame(available());
    QTest::newRow("a frame on the screen") << u"20 30 500 400"_qs << QRect(20, 30, 500, 400);
    // A frame that does not parse, or has a zero size, falls back to the first placement for the
    // screen.
    QTest::newRow("unparsable: first placement") << u"{{1, 2}, {3}}"_qs << first;
    QTest::newRow("zero width: first placement") << u"20 30 0 400"_qs << first;
    // A frame wholly off screen keeps its size but moves to the first placement's corner.
    QTest::newRow("off every screen: same size under the cursor")
        << u"90000 90000 500 400"_qs << QRect(first.topLeft(), QSize(500, 400));
}

void CaptionPanelTest::storedFrame()
{
    QFETCH(QString, stored);
    QFETCH(QRect, frame);
    ModelRig rig;
    rig.settings.writeText(u"CaptionPanelPhone="_qs + stored + u"\nexpandedHeight=400"_qs);
    AppModel &model = rig.make();
    // Expanded, so the height is not pinned; the stored height lets the first frame stand.
    UserDefaults::setReal(u"expandedHeight"_qs, frame.height());
    // The constructor sets the frame at once, so the geometry is checked before any event runs.
    CaptionPanelController controller(&model);
    QCOMPARE(controller.panel()->geometry(), frame);
}

void CaptionPanelTest::firstPlacementAndShow()
{
    ModelRig rig;
    AppModel &model = rig.make();
    CaptionPanelController controller(&model);
    const QRect first = WindowPlacement::firstCaptionFrame(available());
    // Only the corner and the width are compared; the height depends on the captions.
    QCOMPARE(controller.panel()->geometry().topLeft(), first.topLeft());
    QCOMPARE(controller.panel()->width(), first.width());
    // Not inside the constructor: a turn later.
    QVERIFY(!controller.panel()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(controller.panel()->isVisible(), waitMs);
    // captionFrame holds the frame only while the panel is shown; once hidden it is empty.
    QCOMPARE(WindowPlacement::captionFrame(), std::optional<QRect>(controller.panel()->geometry()));
    QCOMPARE(model.panelWidth, double(first.width()));
    // The stored text is the frame written as "x y width height", as in the last check of
    // smallWidthChangesDoNotRelayout.
    QCOMPARE(UserDefaults::text(u"CaptionPanelPhone"_qs),
             std::optional<QString>(CaptionPanelController::frameText(controller.panel()->geometry())));
    const Qt::WindowFlags flags = controller.panel()->windowFlags();
    QVERIFY(flags.testFlag(Qt::Tool) && flags.testFlag(Qt::FramelessWindowHint)
            && flags.testFlag(Qt::WindowStaysOnTopHint));
    // The panel must not take focus from the application the user is working in when it appears.
    QVERIFY(controller.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(!CaptionPanel::canHideFromSharing());

    model.preferences().setPanelVisible(false);
    // Still visible right after the setter: the hide lands on a later turn.
    QVERIFY(controller.panel()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!controller.panel()->isVisible(), waitMs);
    QCOMPARE(WindowPlacement::captionFrame(), std::optional<QRect>());
    model.preferences().setPanelVisible(true);
    QTRY_VERIFY_WITH_TIMEOUT(controller.panel()->isVisible(), waitMs);
}

void CaptionPanelTest::heightFollowsTheModel()
{
    ModelRig rig;
    AppModel &model = rig.make();
    // Never shown, so every frame change (and the height it stores) is the controller's own,
    // each in its turn.
    model.preferences().setPanelVisible(false);
    CaptionPanelController controller(&model);
    CaptionPanel *panel = controller.panel();
    // The bottom edge must stay put through every height change below, so the panel grows and
    // shrinks upwards.
    const int bottom = panel->geometry().bottom();

    // Nothing larger stored: 130.
    UserDefaults::setReal(u"expandedHeight"_qs, 50);
    // Each step stores a target, then changes the appearance to make the controller recompute the
    // height; the expected height is the larger of the target and the least height the captions
    // need.
    model.preferences().setAppearance(model.preferences().appearance().scaled(-2));
    QTRY_COMPARE_WITH_TIMEOUT(panel->height(), 130, waitMs);
    // The limits the grips keep to: at least 360×130, at most 2400×1600.
    QCOMPARE(panel->minimumContent(), QSize(360, 130));
    QCOMPARE(panel->maximumContent(), QSize(2400, 1600));
    QCOMPARE(panel->geometry().bottom(), bottom);

    // A caption block taller than that sets the least height.
    UserDefaults::setReal(u"expandedHeight"_qs, 50);
    model.preferences().setAppearance(model.preferences().appearance().scaled(10));
    QTRY_COMPARE_WITH_TIMEOUT(panel->height(), 146, waitMs);
    QCOMPARE(panel->minimumContent(), QSize(360, 146));
    QCOMPARE(panel->maximumContent(), QSize(2400, 1600));
    QCOMPARE(panel->geometry().bottom(), bottom);

    // The stored target is not cut to the grips' maximum.
    UserDefaults::setReal(u"expandedHeight"_qs, 1700);
    model.preferences().setAppearance(model.preferences().appearance().scaled(-8));
    // 1700 is above the 1600 maximum, yet the stored target is applied as it is.
    QTRY_COMPARE_WITH_TIMEOUT(panel->height(), 1700, waitMs);
    QCOMPARE(panel->geometry().bottom(), bottom);
}

void CaptionPanelTest::gripDrags()
{
    ModelRig rig;
    rig.settings.writeText(u"CaptionPanelPhone=100 50 500 300\nexpandedHeight=300"_qs);
    AppModel &model = rig.make();
    CaptionPanelController controller(&model);
    CaptionPanel *panel = controller.panel();
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), waitMs);
    // Exposed, so the grips receive the synthesised mouse events.
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QCOMPARE(panel->geometry(), QRect(100, 50, 500, 300));

    // Left grip far to the right: stops at 360 with the right edge fixed.
    ResizeHandle *left = grip(controller, ResizeHandle::Edge::left);
    // Positions are in the grip's own coordinates, so the move is an offset from where the press
    // landed.
    const QPoint start = left->rect().center();
    QTest::mousePress(left, Qt::LeftButton, {}, start);
    QTest::mouseMove(left, start + QPoint(400, 0));
    QTest::mouseRelease(left, Qt::LeftButton, {}, start + QPoint(400, 0));
    // Worked: the right edge stays at 100 + 500 = 600 and the width stops at the 360 minimum, so
    // the left edge lands at 600 - 360 = 240.
    QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), QRect(240, 50, 360, 300), waitMs);

    // Bottom grip upwards: shorter, the top fixed.
    ResizeHandle *bottom = grip(controller, ResizeHandle::Edge::bottom);
    const QPoint from = bottom->rect().center();
    QTest::mousePress(bottom, Qt::LeftButton, {}, from);
    QTest::mouseMove(bottom, from + QPoint(0, -100));
    QTest::mouseRelease(bottom, Qt::LeftButton, {}, from + QPoint(0, -100));
    // 100 pixels up takes the height from 300 to 200, with the top still at 50.
    QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), QRect(240, 50, 360, 200), waitMs);
    // A grip drag stores the new height as the expanded height.
    QCOMPARE(UserDefaults::real(u"expandedHeight"_qs), std::optional<double>(200));

    // Bottom-right corner: wider and taller, clamped to the limits.
    const QRect dragged = ResizeHandle::dragged(ResizeHandle::Edge::bottomRight, QRect(0, 0, 500, 300),
                                                QPoint(5000, -290), QSize(360, 130), QSize(2400, 1600));
    QCOMPARE(dragged, QRect(0, 0, 2400, 130));
}

void CaptionPanelTest::maximiseAndRestore()
{
    ModelRig rig;
    rig.settings.writeText(u"CaptionPanelPhone=100 50 500 300\nexpandedHeight=300"_qs);
    AppModel &model = rig.make();
    CaptionPanelController controller(&model);
    CaptionPanel *panel = controller.panel();
    const QRect before = panel->geometry();
    QCOMPARE(before, QRect(100, 50, 500, 300));

    model.preferences().setMaximized(true);
    // Maximised fills the available area, and the model's panel width follows it.
    QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), available(), waitMs);
    QCOMPARE(model.panelWidth, double(available().width()));
    QCOMPARE(panel->minimumContent(), QSize(360, 200));
    // Grips are hidden, so a maximised panel cannot be resized by hand.
    for (ResizeHandle *handle : controller.resizeHandles())
        QVERIFY(handle->isHidden());
    // Not written while maximised.
    QCOMPARE(UserDefaults::real(u"expandedHeight"_qs), std::optional<double>(300));
    // Heights are left alone while maximised.
    model.preferences().setAppearance(model.preferences().appearance().scaled(-2));
    // A second maximise keeps the first remembered frame.
    model.preferences().setMaximized(true);
    // Nothing should change here, so the pending events are simply run once and the frame
    // compared, instead of waiting for a change.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(panel->geometry(), available());

    model.preferences().setMaximized(false);
    // Restoring returns to the frame remembered at the first maximise, not the maximised one.
    QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), before, waitMs);
    // The least height, left alone while maximised, is recomputed on restore for the smaller
    // appearance: 130.
    QCOMPARE(panel->minimumContent(), QSize(360, 130));
    QCOMPARE(panel->maximumContent(), QSize(2400, 1600));
    QCOMPARE(model.panelWidth, 500.0);
    for (ResizeHandle *handle : controller.resizeHandles())
        QVERIFY(!handle->isHidden());
}

void CaptionPanelTest::smallWidthChangesDoNotRelayout()
{
    ModelRig rig;
    rig.settings.writeText(u"CaptionPanelPhone=100 50 500 300\nexpandedHeight=300"_qs);
    // Every character an eighth of a pixel wide: a full row holds eight per pixel of its width,
    // so even a fraction of a pixel shows in where the rows break.
    rig.platform.measurer = [](double) { return AppModel::Measure([](QStringView text) { return text.size() / 8.0; }); };
    AppModel &model = rig.make();
    CaptionPanelController controller(&model);
    CaptionPanel *panel = controller.panel();
    // Captions of more than two full rows, streamed in as the translator hands them over.
    Translator::Handlers &translator = rig.translatorHandlers();
    // begin returns the line's handle; the following calls fill it with 8000 characters and finish
    // it.
    const int line = translator.begin(u"A long line."_qs, false);
    translator.append(line, QString(8000, u'字'));
    translator.finish(line, true);
    // Length in characters of the longest row; at an eighth of a pixel each, that is eight per
    // pixel of width.
    const auto widestRow = [&model] {
        qsizetype widest = 0;
        for (const CaptionRow &row : model.captionFlow().rows())
            widest = std::max(widest, row.text.size());
        return widest;
    };
    const QList<CaptionRow> rows = model.captionFlow().rows();
    const qsizetype widest = widestRow();
    // The model is put 0.4 pixels off the frame width, so the next frame differs from it by less
    // than a pixel.
    model.panelWidth = 500.4;
    // A frame 500 wide against 500.4 leaves the width and the rows as they were.
    panel->setFrame(QRect(120, 50, 500, 300));
    QCOMPARE(model.panelWidth, 500.4);
    QCOMPARE(model.captionFlow().rows(), rows);
    // 20 pixels wider is a real change: the width becomes 520 and the rows are broken again.
    panel->setFrame(QRect(120, 50, 520, 300));
    QCOMPARE(model.panelWidth, 520.0);
    // Re-broken for the new width: 20 pixels more.
    QCOMPARE(widestRow(), widest + 20 * 8);
    // The moved and widened frame is stored too.
    QCOMPARE(UserDefaults::text(u"CaptionPanelPhone"_qs), std::optional<QString>(u"120 50 520 300"_qs));
}

void CaptionPanelTest::hoverReachesTheModel()
{
    ModelRig rig;
    AppModel &model = rig.make();
    CaptionPanelController controller(&model);
    // The panel's content view is the one that turns the pointer's entering and leaving into the
    // model's hovering flag.
    auto *hover = qobject_cast<HoverView *>(controller.panel()->content());
    QVERIFY(hover);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers at once, so the model's flag can be checked on the next line.
    QCoreApplication::sendEvent(hover, &enter);
    QVERIFY(model.preferences().hovering());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(hover, &leave);
    QVERIFY(!model.preferences().hovering());
}

// Alt+F4 on the panel: it goes out as the minimise button does, the model knows it, and the
// menu's "show" brings it back.
void CaptionPanelTest::windowManagerCloseMinimises()
{
    ModelRig rig;
    AppModel &model = rig.make();
    CaptionPanelController controller(&model);
    QTRY_VERIFY_WITH_TIMEOUT(controller.panel()->isVisible(), waitMs);
    // Hovering is set first so the test can see the close clear it.
    model.preferences().setHovering(true);

    // As the window manager asks: a close through the platform, not from the application.
    // (notify keeps the event spontaneous, where sendEvent would clear it).
    QCloseEvent request;
    QSpontaneKeyEvent::setSpontaneous(&request);
    QCoreApplication::instance()->notify(controller.panel(), &request);
    // The close event is ignored, so the panel is not closed; it is minimised through the model
    // instead.
    QVERIFY(!request.isAccepted());
    QVERIFY(!model.preferences().panelVisible());
    QVERIFY(!model.preferences().hovering());
    // The hide itself lands on a later turn.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.panel()->isVisible(), waitMs);

    model.preferences().setPanelVisible(true);
    QTRY_VERIFY_WITH_TIMEOUT(controller.panel()->isVisible(), waitMs);
    QVERIFY(model.preferences().panelVisible());

    // The application closing its windows on quit is not refused (Qt would cancel the quit).
    QVERIFY(controller.panel()->close());
}

DODEDAROV_TEST(CaptionPanelTest)
#include "CaptionPanelTest.moc"
