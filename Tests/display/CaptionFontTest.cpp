/*
 * Checks which font families actually draw Han characters, in the caption history view and in
 * every text of the statistics, settings and chat windows. It lays text out and reads the family
 * name of each glyph run's raw font. One hanFamilies overload measures a QTextDocument, the other
 * a plain string set in a font, and drawnTexts walks a window's visible widgets and chart-scene
 * items, pairing each text with those families. A table-driven test also checks how
 * FontFamilies::plainFamilies turns database family names into menu names. initTestCase skips the
 * whole class when the expected sans Han face is missing, and windowTexts restores the application
 * font and the shared windows after each row.
 */
#include "TestMain.h"

#include "captions/FontFamilies.h"
#include "display/FloatingWindow.h"
#include "display/HistoryScrollState.h"
#include "display/HistoryTextView.h"
#include "display/InterfaceFonts.h"
#include "fakes/ModelRig.h"
#include "shell/SettingsWindowController.h"
#include "shell/StatsView.h"
#include "shell/StatsWindowController.h"
#include "shell/chat/ChatBubble.h"
#include "platform/Keychain.h"
#include "fakes/ShownWindows.h"
#include "shell/SettingsView.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QRawFont>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

namespace {

bool isHan(QChar c)
{
    // Full-width punctuation such as the ideographic comma has the Common script, not Han, so only
    // ideographs are sampled.
    return c.script() == QChar::Script_Han;
}

// The families that drew the Han characters of the document, as the glyph runs name them.
QStringList hanFamilies(QTextDocument *doc)
{
    // Families are kept in first-seen order without duplicates, so a one-element list means a
    // single face drew every Han character, and an empty list means the document had no Han
    // characters.
    QStringList families;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        // Laid out on demand: the layout of a block exists once its bounding rectangle is asked.
        doc->documentLayout()->blockBoundingRect(block);
        const QString text = block.text();
        for (int i = 0; i < text.size(); ++i) {
            if (!isHan(text.at(i)))
                continue;
            // Asking for the runs of one character at a time shows every face used, even when
            // fallback splits a line across several fonts.
            for (const QGlyphRun &run : block.layout()->glyphRuns(i, 1)) {
                const QString family = run.rawFont().familyName();
                if (!families.contains(family))
                    families.append(family);
            }
        }
    }
    return families;
}

// The families that draw the Han characters of a text set in a font, as a label draws it.
QStringList hanFamilies(QString text, const QFont &font)
{
    // Replacing '\n' with the line separator keeps the text one paragraph broken into lines, as a
    // label draws it; the replacement has the same length, so index i below still names the same
    // character.
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    layout.beginLayout();
    // Lines are created until the text is used up; until then the layout holds no glyph runs to
    // inspect.
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    QStringList families;
    for (int i = 0; i < text.size(); ++i) {
        if (!isHan(text.at(i)))
            continue;
        for (const QGlyphRun &run : layout.glyphRuns(i, 1)) {
            const QString family = run.rawFont().familyName();
            if (!families.contains(family))
                families.append(family);
        }
    }
    return families;
}

// One text a window draws: where, what, and the families its Han characters come from.
struct Drawn {
    // The widget's class and object name from nameOf, or the view's name with a suffix for scene
    // items, so a failure message says where the text sits.
    QString where;
    QString text;
    // Empty when the text has no Han characters; windowTexts ignores such entries.
    QStringList hanFamilies;
};

QString nameOf(const QObject *object)
{
    // For example a label named title gives "QLabel#title"; an unnamed widget ends with a bare
    // '#'.
    return QString::fromLatin1(object->metaObject()->className()) + u'#' + object->objectName();
}

// Every text on screen in a window: its labels, buttons, fields, text views and the texts of
// its charts' scenes, each with the font it is drawn in.
QList<Drawn> drawnTexts(QWidget *window)
{
    QList<Drawn> drawn;
    // Empty texts are dropped here; text edits and rich scene items skip this helper and are
    // appended as they are, their families read from their own documents.
    auto add = [&drawn](const QString &where, const QString &text, const QFont &font) {
        if (!text.isEmpty())
            drawn.append({where, text, hanFamilies(text, font)});
    };
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // isVisibleTo also skips widgets whose parent within the window is hidden, so texts the
        // user cannot see are not checked.
        if (!widget->isVisibleTo(window))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget))
            add(nameOf(label), label->text(), label->font());
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(nameOf(button), button->text(), button->font());
        else if (auto *field = qobject_cast<QLineEdit *>(widget))
            add(nameOf(field), field->text().isEmpty() ? field->placeholderText() : field->text(), field->font());
        else if (auto *box = qobject_cast<QComboBox *>(widget))
            add(nameOf(box), box->currentText(), box->font());
        else if (auto *edit = qobject_cast<QTextEdit *>(widget))
            drawn.append({nameOf(edit), edit->toPlainText(), hanFamilies(edit->document())});
        else if (auto *view = qobject_cast<QGraphicsView *>(widget); view && view->scene()) {
            // Scene items are not QObjects, hence dynamic_cast rather than qobject_cast below.
            for (QGraphicsItem *item : view->scene()->items()) {
                if (!item->isVisible())
                    continue;
                if (auto *simple = dynamic_cast<QGraphicsSimpleTextItem *>(item))
                    add(nameOf(view) + QStringLiteral(" simple text"), simple->text(), simple->font());
                else if (auto *rich = dynamic_cast<QGraphicsTextItem *>(item))
                    drawn.append({nameOf(view) + QStringLiteral(" text"), rich->toPlainText(), hanFamilies(rich->document())});
            }
        }
    }
    return drawn;
}

// One value per windowTexts row, choosing which window the test builds and shows.
enum class Window { statistics, settingsKeys, chatAnswer };

}
// Registering the enum lets QTest carry it as a data column.
Q_DECLARE_METATYPE(Window)

// Which installed face draws the captions' Han characters. Outside a zh locale (the test
// environment runs under C.UTF-8) fontconfig's own fallback for Han is a brush-script Kai face.
class CaptionFontTest final : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once before the rest, and feeds each slot with a _data twin one row
    // at a time.
    void initTestCase();
    void hanFace_data();
    void hanFace();
    void plainFamilies_data();
    void plainFamilies();
    void windowTexts_data();
    void windowTexts();
};

void CaptionFontTest::initTestCase()
{
    // A QSKIP here skips every test of the class, not one row.
    if (!QFontDatabase::hasFamily(FontFamilies::hanFace()))
        QSKIP("Noto Sans CJK SC is not installed");
}

void CaptionFontTest::hanFace_data()
{
    QTest::addColumn<QString>("chineseFont");
    QTest::addColumn<QString>("englishFont");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("face");
    // Every row but the Kai one expects this sans face.
    const QString sans = FontFamilies::hanFace();
    // No Chinese font chosen: the Han characters still come from the sans face, whatever the
    // English font is.
    QTest::newRow("system font (PingFang)") << QString() << QStringLiteral("Avenir Next")
                                             << QStringLiteral("我们今天开始讨论预算。") << sans;
    QTest::newRow("heiti") << QStringLiteral("Heiti SC") << QString() << QStringLiteral("我们今天开始讨论预算。")
                           << sans;
    // Choosing a Kai font is the one case where a Kai face is expected.
    QTest::newRow("kaiti chosen") << QStringLiteral("Kaiti SC") << QString()
                                  << QStringLiteral("我们今天开始讨论预算。") << QStringLiteral("AR PL UKai CN");
    // A single Han name inside an English caption must not fall back to another face.
    QTest::newRow("han name in an english caption")
        << QString() << QStringLiteral("Avenir Next") << QStringLiteral("Thank you, 王 and everyone, for coming today.")
        << sans;
    QTest::newRow("han name in the english system font")
        << QStringLiteral("Kaiti SC") << QString() << QStringLiteral("Thank you, 王 and everyone, for coming today.")
        << sans;
}

void CaptionFontTest::hanFace()
{
    QFETCH(QString, chineseFont);
    QFETCH(QString, englishFont);
    QFETCH(QString, text);
    QFETCH(QString, face);
    // A row whose expected face is not installed is skipped rather than failed.
    if (!QFontDatabase::hasFamily(face))
        QSKIP("the expected face is not installed");
    HistoryScrollState state;
    HistoryTextView view(&state);
    view.resize(400, 300);
    // Shown, so the document is laid out at the view's width before its glyphs are read.
    view.show();
    CaptionAppearance look;
    look.chineseFont = chineseFont;
    look.englishFont = englishFont;
    HistoryText::Paragraph paragraph;
    paragraph.primary = text;
    paragraph.latest = true;
    view.setParagraphs({paragraph}, look);
    // An exact one-element list: a second family for any Han character fails the row.
    QCOMPARE(hanFamilies(view.document()), QStringList {face});
}

void CaptionFontTest::plainFamilies_data()
{
    QTest::addColumn<QStringList>("database");
    QTest::addColumn<QStringList>("menu");
    QTest::newRow("plain names stay") << QStringList {u"DejaVu Sans"_qs, u"Noto Sans CJK SC"_qs}
                                      << QStringList {u"DejaVu Sans"_qs, u"Noto Sans CJK SC"_qs};
    // Two entries that differ only by a trailing bracketed tag become one, kept at the place of
    // the first.
    QTest::newRow("foundry dropped, listed once")
        << QStringList {u"Nimbus Roman [UKWN]"_qs, u"DejaVu Serif"_qs, u"Nimbus Roman [URW]"_qs}
        << QStringList {u"Nimbus Roman"_qs, u"DejaVu Serif"_qs};
    QTest::newRow("plain and qualified name of one family")
        << QStringList {u"Cantarell"_qs, u"Cantarell [ABCD]"_qs} << QStringList {u"Cantarell"_qs};
    // Brackets count only as a trailing tag; inside a name they stay.
    QTest::newRow("brackets inside a name stay") << QStringList {u"Odd [1] Sans"_qs} << QStringList {u"Odd [1] Sans"_qs};
}

void CaptionFontTest::plainFamilies()
{
    QFETCH(QStringList, database);
    QFETCH(QStringList, menu);
    // QCOMPARE on lists checks order as well as content.
    QCOMPARE(FontFamilies::plainFamilies(database), menu);
}

void CaptionFontTest::windowTexts_data()
{
    QTest::addColumn<Window>("window");
    QTest::addColumn<QStringList>("texts");
    // Each text need only occur inside some drawn text, so spaces around a unit are part of what
    // is looked for.
    QTest::newRow("statistics: figures, units, chart labels and titles")
        << Window::statistics
        << QStringList {u"分钟"_qs, u" 秒"_qs, u" 万"_qs, u"断句和排队"_qs, u"词元"_qs, u"平均 "_qs};
    QTest::newRow("settings: key rows, quota lines and statuses")
        << Window::settingsKeys << QStringList {u"密钥 1："_qs, u"密钥 2："_qs, u"密钥："_qs, u"正在查询积分…"_qs};
    QTest::newRow("chat: an answer with a code span") << Window::chatAnswer << QStringList {u"打开设置"_qs};
}

// Every text the windows draw, in the interface font the launch installs: wherever Han
// characters occur (a unit after a fixed-width figure, a key row, a chart's axis), they come
// from the sans CJK face, never from fontconfig's own choice for the locale.
void CaptionFontTest::windowTexts()
{
    QFETCH(Window, window);
    QFETCH(QStringList, texts);
    // Saved before the interface font is installed, so the guard can put it back.
    const QFont saved = QApplication::font();
    InterfaceFonts::install();
    // The guard also runs when a QVERIFY returns early, so a failed row leaves no window or font
    // behind for the next one.
    const auto restore = qScopeGuard([&saved] {
        // The next model needs windows of its own: a controller whose window is gone builds a
        // new one on its next show().
        delete ShownWindows::window<StatsView>();
        StatsWindowController::model = nullptr;
        delete ShownWindows::window<SettingsView>();
        SettingsWindowController::model = nullptr;
        QApplication::setFont(saved);
    });

    ModelRig rig;
    // These callbacks never call their completion handlers, so no check or balance answer arrives
    // while the window is inspected.
    rig.platform.checkKey = [](KeyProvider, const QString &, std::function<void(const KeyStatus &)>) {};
    rig.platform.fetchBalance = [](KeyProvider, const QString &, std::function<void(const std::optional<BalanceInfo> &)>) {};
    // Owns the chat bubble for the row; the other windows belong to their controllers and are
    // deleted by the guard.
    std::unique_ptr<ChatBubble> bubble;
    QWidget *shown = nullptr;
    switch (window) {
    case Window::statistics: {
        AppModel &model = rig.make();
        rig.reportStats(ModelRig::sampleStats(8));
        StatsWindowController::model = &model;
        StatsWindowController::shared().show();
        shown = ShownWindows::window<StatsView>();
        break;
    }
    case Window::settingsKeys: {
        // A list of two keys, one of them selected, so the settings window shows more than one key
        // row.
        ModelRig::storeKey(Keychain::elevenLabsListAccount, u"[\"el-first-0123456789\",\"el-second-012345678\"]"_qs);
        ModelRig::storeKey(Keychain::elevenLabsAccount, u"el-first-0123456789"_qs);
        ModelRig::storeKey(Keychain::deepSeekAccount, u"sk-deepseek-0123456789"_qs);
        SettingsWindowController::model = &rig.make();
        SettingsWindowController::shared().show();
        shown = ShownWindows::window<SettingsView>();
        break;
    }
    case Window::chatAnswer:
        bubble = std::make_unique<ChatBubble>(ChatMessage {1, false, u"在菜单里点 `打开设置…` 就行。"_qs});
        bubble->resize(360, 120);
        bubble->show();
        shown = bubble.get();
        break;
    }
    // Waiting for exposure and flushing events lets the window lay out in the installed font
    // before its texts are read.
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QCoreApplication::processEvents();

    const QList<Drawn> drawn = drawnTexts(shown);
    QStringList all;
    QStringList wrong;
    for (const Drawn &each : drawn) {
        all.append(each.text);
        // A text is wrong only when it has Han characters drawn by anything other than exactly the
        // one sans face; for example, sans plus a Kai face fails.
        if (!each.hanFamilies.isEmpty() && each.hanFamilies != QStringList {FontFamilies::hanFace()})
            wrong.append(u"%1 \"%2\": %3"_qs.arg(each.where, each.text, each.hanFamilies.join(u", ")));
    }
    for (const QString &text : texts) {
        // Guards against a vacuous pass: each expected Han text must actually be among the drawn
        // ones.
        QVERIFY2(std::any_of(all.begin(), all.end(), [&text](const QString &one) { return one.contains(text); }),
                 qPrintable(u"\"%1\" is not drawn; drawn: %2"_qs.arg(text, all.join(u" | "))));
    }
    // All offending texts go into a single failure message, one per line.
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u"\n")));
}

DODEDAROV_TEST(CaptionFontTest)

#include "CaptionFontTest.moc"
