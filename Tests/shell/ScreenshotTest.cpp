/*
 * Renders the app's main windows offscreen at an 11-point interface font, saves each as a PNG and
 * walks its widget tree for faults a user would see. Each slot builds its window from a ModelRig
 * model, or from a MediaImporter for the import view, waits until the window is exposed, then
 * calls checkWindow. checkWindow processes pending events, grabs the picture and fails once,
 * listing every fault line by line. initTestCase installs the font and cleanupTestCase restores
 * the one saved before it, so every slot in between draws with the same font.
 * captionPanelWithPopups plays a whole fake meeting first so the panel and both popups have real
 * content to show.
 */
#include "TestMain.h"

#include "display/CaptionPanel.h"
#include "display/CaptionPanelController.h"
#include "display/CaptionView.h"
#include "display/InterfaceFonts.h"
#include "display/NotesBar.h"
#include "fakes/ModelRig.h"
#include "intelligence/BackgroundLogic.h"
#include "intelligence/Recap.h"
#include "shell/chat/ChatView.h"
#include "shell/import/ImportView.h"
#include "records/MediaImporter.h"
#include "shell/SettingsView.h"
#include "shell/StatsView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {

// Upper bound in milliseconds for each QTRY_ wait in captionPanelWithPopups; those macros poll
// their condition while processing events, so asynchronous model work has up to this long to
// settle.
constexpr int waitMs = 10000;

// Where a person finds the pictures: build/<tree>/screenshots.
QString shotFolder()
{
    // QT_TESTCASE_BUILDDIR is a string literal, joined with the suffix at compile time; mkpath
    // creates the folder and any missing parents on every call and succeeds if it already exists.
    const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/../screenshots");
    QDir().mkpath(folder);
    return QDir(folder).absolutePath();
}

void save(QWidget *widget, const QString &name)
{
    // A fixed name per window, so each run overwrites the picture of the run before.
    const QString path = shotFolder() + u'/' + name + QStringLiteral(".png");
    // grab() paints the widget and its children into a pixmap without a real screen. On failure
    // QVERIFY2 returns from save only, so the caller goes on to its layout check.
    QVERIFY2(widget->grab().save(path), qPrintable(path));
}

// What a user would see cut: a child reaching out of its parent, a one-line label or a
// button narrower than its text. Scrolled content is left out: it is meant to be larger
// than its viewport. Children of a label (none) and of charts are not widgets.
void checkLaidOut(QWidget *widget, const QString &path, QStringList &faults)
{
    // True only when widget is the viewport of a scroll area; its children (the scrolled page)
    // skip the containment test but are still checked for cut texts and walked.
    const bool scrolled = qobject_cast<QAbstractScrollArea *>(widget->parentWidget())
                          && static_cast<QAbstractScrollArea *>(widget->parentWidget())->viewport() == widget;
    // Direct children only, because the recursion at the end goes one level deeper each time.
    for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // Hidden children and separate windows parented here are skipped together with everything
        // under them; popups are checked by their own checkWindow call.
        if (!child->isVisible() || child->isWindow())
            continue;
        // The path grows one segment per level, the object name or else the class name, e.g.
        // "settings/QScrollArea/QWidget", so a fault says where it sits.
        const QString name = path + u'/' + (child->objectName().isEmpty()
                                                ? QString::fromLatin1(child->metaObject()->className())
                                                : child->objectName());
        // geometry() is in the parent's coordinates and contains() needs the whole rectangle
        // inside: a child at x 490 and 20 wide in a 500-wide parent is reported.
        if (!scrolled && !widget->rect().contains(child->geometry()))
            faults << name + QStringLiteral(" outside its parent");
        // Only one-line, non-empty labels whose width may not shrink below their text are tested;
        // a label with an Ignored horizontal policy is allowed to be narrower than its
        // minimumSizeHint.
        if (auto *label = qobject_cast<QLabel *>(child); label && !label->wordWrap() && !label->text().isEmpty()
            && label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored
            && label->width() < label->minimumSizeHint().width())
            faults << name + QStringLiteral(" cut: ") + label->text();
        // Only QPushButton is measured; tool buttons and check boxes are walked but never reported
        // as cut.
        if (auto *button = qobject_cast<QPushButton *>(child);
            button && !button->text().isEmpty() && button->width() < button->minimumSizeHint().width())
            faults << name + QStringLiteral(" cut: ") + button->text();
        checkLaidOut(child, name, faults);
    }
}

void checkWindow(QWidget *window, const QString &name)
{
    // Lets queued layout and resize events run so the picture and the geometries below match what
    // will be shown.
    QCoreApplication::processEvents();
    save(window, name);
    QStringList faults;
    // All faults are gathered first so a single failure message lists every one of them.
    checkLaidOut(window, name, faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

}

// The app's windows as a user sees them at an 11-pt interface font, offscreen, with the real
// widgets and fonts. Each is saved as a PNG under build/ for a person to look at, and checked
// for cut texts and children outside their parents.
class ScreenshotTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void settings();
    void statistics();
    void captionPanelWithPopups();
    void chat();
    void import();

private:
    // The application font from before initTestCase, put back by cleanupTestCase.
    QFont m_savedFont;
};

void ScreenshotTest::initTestCase()
{
    // Saved before install() replaces the application font.
    m_savedFont = QApplication::font();
    // The interface font as the application installs it, at 11 pt.
    InterfaceFonts::install();
    // Keeps whatever family install() chose and changes only the point size.
    QFont font = QApplication::font();
    font.setPointSizeF(11);
    QApplication::setFont(font);
}

void ScreenshotTest::cleanupTestCase()
{
    QApplication::setFont(m_savedFont);
}

void ScreenshotTest::settings()
{
    // rig owns the model that make() returns; declared before the view, it is destroyed after it,
    // so the view never outlives its model.
    ModelRig rig;
    AppModel &model = rig.make();
    SettingsView view(model);
    view.resize(SettingsView::pageWidth, SettingsView::pageHeight);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    checkWindow(&view, QStringLiteral("settings"));
}

void ScreenshotTest::statistics()
{
    ModelRig rig;
    AppModel &model = rig.make();
    SessionStats stats;
    // Twenty-four samples with periods 7, 3 and 4 so the bars differ: i 0 gives 1.6, 0.7 and 0.3;
    // i 6 gives 2.5, 0.7 and 0.4.
    for (int i = 0; i < 24; ++i)
        stats.addLatency(1.6 + (i % 7) * 0.15, 0.7 + (i % 3) * 0.1, 0.3 + (i % 4) * 0.05);
    // The counters are set directly, with requests matching the 24 latency samples added above.
    stats.requests = 24;
    stats.promptTokens = 182000;
    stats.cachedTokens = 121000;
    stats.completionTokens = 23500;
    StatsView view(model);
    // The bars drawn at once, not growing in: the picture shows them at their length.
    for (QChartView *chart : view.findChildren<QChartView *>())
        chart->chart()->setAnimationOptions(QChart::NoAnimation);
    // Reported only after animations are off on every chart found in the view.
    rig.reportStats(stats);
    view.resize(520, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Refreshed after the window is exposed, so the charts are drawn at their final size.
    view.refresh();
    checkWindow(&view, QStringLiteral("statistics"));
    // The view scrolls its page; resizing the page to its full sizeHint height makes the second
    // picture show the whole page rather than the 600-pixel viewport. That picture is saved
    // without the layout check.
    view.widget()->resize(view.widget()->width(), view.widget()->sizeHint().height());
    save(view.widget(), QStringLiteral("statistics-whole"));
}

void ScreenshotTest::captionPanelWithPopups()
{
    ModelRig rig;
    AppModel &model = rig.make();
    QList<ModelRig::Heard> lines;
    // Long enough for the meeting to ask for a recap, which needs 250 words heard; the panel
    // shows the last lines.
    const QStringList english {
        u"Good morning, and thank you all for coming to the quarterly review."_qs,
        u"Let me begin with the long and unusually cold winter that tested the northern grid."_qs,
        u"Wind farms along the coast produced far more power than we planned for, especially during the stormy weeks."_qs,
        u"Much of that power arrived at night, when demand in the cities was at its lowest point of the day."_qs,
        u"Our battery sites stored what they could, but they filled up quickly and then simply had to stand by."_qs,
        u"We looked at whether pumped hydro in the mountains could take the rest of the surplus instead."_qs,
        u"The reservoirs could help a great deal, but the lines leading there are already crowded most of the time."_qs,
        u"Building new lines takes many years, so we also need quicker answers that work during the coming seasons."_qs,
        u"A quicker answer is trading more power with our neighbours across the border whenever their prices are higher."_qs,
        u"Bengt has already spoken with the operators on the other side, and they are open to a trial this spring."_qs,
        u"The trial would let both sides schedule flows a day ahead instead of settling everything at the last minute."_qs,
        u"We still have to agree on how the costs of balancing are shared when the forecasts turn out to be wrong."_qs,
        u"Customers also want clearer notice before the evening peak, so that they can shift their use to cheaper hours."_qs,
        u"Wind output doubled over the decade while storage costs fell by sixty percent."_qs,
        u"The grid now needs scheduling across borders."_qs,
        u"Anna will walk us through the numbers for the northern region."_qs,
        u"Questions are welcome at the end of each section."_qs,
    };
    // Paired one-for-one with english by index; both hold 17 lines, and the loop below reads
    // chinese.at(i) for every index of english.
    const QStringList chinese {
        u"早上好，感谢大家来参加季度回顾。"_qs,
        u"我先从那个漫长而异常寒冷、考验了北部电网的冬天讲起。"_qs,
        u"沿海的风电场发电量远超我们的计划，尤其是在暴风雨频繁的那几周。"_qs,
        u"其中很多电是在夜里送来的，而那时城市的用电需求正处于一天中的最低点。"_qs,
        u"我们的电池站尽可能地储存了电能，但它们很快就充满了，之后只能待命。"_qs,
        u"我们研究了山区的抽水蓄能能否转而吸收剩余的过剩电力。"_qs,
        u"水库能帮上很大的忙，但通往那里的线路大多数时候已经很拥挤了。"_qs,
        u"新建线路需要很多年，所以我们也需要在接下来几个季节就能见效的更快办法。"_qs,
        u"一个见效更快的办法是，每当邻国电价更高时，就与边境另一侧的邻国进行更多电力交易。"_qs,
        u"本特已经和对面的运营方谈过了，他们愿意在今年春天进行试点。"_qs,
        u"这次试点将让双方提前一天安排电力流动，而不是把所有事情都拖到最后一刻才解决。"_qs,
        u"当预测出错时，平衡成本如何分摊，我们仍然需要达成一致。"_qs,
        u"用户也希望在晚高峰之前得到更明确的通知，这样就能把用电挪到更便宜的时段。"_qs,
        u"十年间风电发电量翻了一番，储能成本下降了60%。"_qs,
        u"电网现在需要跨国调度。"_qs,
        u"安娜会给我们讲北部地区的数据。"_qs,
        u"每一节结束时欢迎提问。"_qs,
    };
    // Each Heard entry pairs a line as spoken with its translation.
    for (int i = 0; i < english.size(); ++i)
        lines.append({english.at(i), chinese.at(i)});
    // The recap, and the linked page's extraction, which finds names and terms.
    rig.answerBackground(u"主题：北欧能源转型与电网储能的成本\n要点：\n· 风电占比十年内翻了一番，储能成本下降了六成。\n"
                     "· 电网需要跨国调度。\n讲者：安娜；本特"_qs,
                     {{u"Nordic grid storage"_qs,
                       u"{\"names\": [\"Anna Lindqvist\", \"Bengt Holm\"], \"terms\": ["
                       "{\"en\": \"grid storage\", \"zh\": \"电网储能\"}, {\"en\": \"pumped hydro\", \"zh\": \"抽水蓄能\"}, "
                       "{\"en\": \"interconnector\", \"zh\": \"跨国联络线\"}, {\"en\": \"day-ahead market\", \"zh\": \"日前市场\"}, "
                       "{\"en\": \"balancing cost\", \"zh\": \"平衡成本\"}]}"_qs}});
    // Ignores the URL and answers at once with a fixed page, so the note holding a link gets a
    // page without any network.
    rig.platform.fetchPage = [](const QUrl &, std::function<void(const AppModel::OptionalText &)> done) {
        done(u"<html><head><title>Nordic grid storage</title></head><body><h1>Nordic grid storage</h1>"
             "<p>Anna Lindqvist and Bengt Holm on pumped hydro, interconnectors and the day-ahead market.</p>"
             "</body></html>"_qs);
    };
    QVERIFY(rig.speak(lines));
    // A minute into the meeting, listening, its tick asks for the recap.
    QVERIFY(rig.startEngine());
    // Moves the rig's clock past one minute before the tick that asks for the recap.
    rig.now += 61;
    rig.tick();
    QTRY_VERIFY_WITH_TIMEOUT(!model.recap().isEmpty(), waitMs);
    // Stops listening; the wait makes sure the engine has ended before notes are submitted.
    model.toggle();
    QTRY_VERIFY_WITH_TIMEOUT(!model.running(), waitMs);
    // Three notes: a name glossary, a translation instruction and a link; only the link is
    // expected to end with a status, checked after they settle.
    for (const QString &note : {u"Anna Lindqvist = 安娜·林奎斯特"_qs,
                                u"retrieval-augmented generation 译作检索增强生成，不要写成检索加强生成。"_qs,
                                u"https://example.org/talks/nordic-grid"_qs})
        model.submitNote(note, false);
    // Settled means exactly three notes and none still busy, which includes the link's page fetch
    // and extraction.
    const auto settled = [&model] {
        const QList<SessionNote> &notes = model.notes();
        return notes.size() == 3
            && std::none_of(notes.cbegin(), notes.cend(), [](const SessionNote &note) { return note.busy; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), waitMs);
    QVERIFY(model.notes().at(2).status.has_value());

    // The controller is built only after the model has its recap and notes, so the panel shows
    // them from its first layout.
    CaptionPanelController controller(&model);
    CaptionPanel *panel = controller.panel();
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), waitMs);
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    // The panel is waited on until at least 200 pixels high, its expanded state, before the
    // picture is taken.
    QTRY_VERIFY_WITH_TIMEOUT(panel->height() >= 200, waitMs);
    checkWindow(panel, QStringLiteral("panel-expanded"));

    auto *view = panel->findChild<CaptionView *>();
    QVERIFY(view);
    view->notesBar()->notesButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(view->notesPopup()->isVisible(), waitMs);
    checkWindow(view->notesPopup(), QStringLiteral("notes-popup"));
    // Hidden before the next popup so the two never overlap in a picture.
    view->notesPopup()->hide();

    // Hovering reveals the control buttons; the recap button is found by its symbol name, and
    // hovering is turned off again at the end.
    model.preferences().setHovering(true);
    QTRY_VERIFY_WITH_TIMEOUT(!view->controlButton(u"list.bullet.rectangle"_qs)->isHidden(), waitMs);
    view->controlButton(u"list.bullet.rectangle"_qs)->click();
    QTRY_VERIFY_WITH_TIMEOUT(view->recapPopup()->isVisible(), waitMs);
    checkWindow(view->recapPopup(), QStringLiteral("recap-popup"));
    view->recapPopup()->hide();
    model.preferences().setHovering(false);
}

void ScreenshotTest::chat()
{
    ModelRig rig;
    AppModel &model = rig.make();
    ChatView view(model);
    view.resize(520, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    checkWindow(&view, QStringLiteral("chat"));
}

void ScreenshotTest::import()
{
    // Shown, never started: nothing listens where it would send.
    MediaImporter importer(MediaImporter::Meeting {}, Endpoints{.elevenLabs = QUrl(QStringLiteral("http://127.0.0.1:1")),
                                                                .deepSeek = QUrl(QStringLiteral("http://127.0.0.1:1"))});
    ImportView view(importer);
    // Sized to fit before showing, and again after apply(), since the finished state has more to
    // show.
    view.resize(view.fittingSize());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    checkWindow(&view, QStringLiteral("import-idle"));
    // A stage with only its kind set, applied together with a file name, two output URLs and a
    // summary line.
    MediaImporter::Stage finished;
    finished.kind = MediaImporter::Stage::Kind::finished;
    view.apply({finished, u"季度回顾 录像.mp4"_qs,
                {QUrl::fromLocalFile(u"/tmp/季度回顾 录像.双语.srt"_qs), QUrl::fromLocalFile(u"/tmp/季度回顾 录像.txt"_qs)},
                u"共 312 条字幕，时长 00:48:05；翻译用了 41 批，其中 2 批重试后完成。"_qs});
    view.resize(view.fittingSize());
    checkWindow(&view, QStringLiteral("import-finished"));
}

DODEDAROV_TEST(ScreenshotTest)
#include "ScreenshotTest.moc"
