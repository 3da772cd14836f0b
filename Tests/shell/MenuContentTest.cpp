#include "TestMain.h"

#include "fakes/ManualDeepSeekServer.h"
#include "fakes/ModelRig.h"
#include "platform/Keychain.h"
#include "shell/import/ImportView.h"
#include "shell/import/ImportWindowController.h"
#include "shell/MenuBarLabel.h"
#include "shell/MenuContent.h"
#include "translation/DeepSeekTransport.h"
#include "fakes/ShownWindows.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTest>

namespace {

// Every entry of the menu, in order, as "title|visible|enabled"; separators as "-".
QStringList entries(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        out << QStringLiteral("%1|%2|%3")
                   .arg(action->text(), action->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                        action->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
    }
    return out;
}

// Thirty words of finished lines: enough for the end of a meeting to proofread its record.
// Three lines of ten words each: enough for the meeting's end to proofread them.
QList<ModelRig::Heard> meetingLines()
{
    const ModelRig::Heard line {QStringLiteral("Please review every part of the plan with the team."),
                                QStringLiteral("请和团队一起审查计划的每一部分。")};
    return {line, line, line};
}

// Ends a meeting with a proofreading key stored, and leaves its one chunk unanswered.
void startProofreading(ModelRig &rig, ManualDeepSeekServer &proofreader)
{
    ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-proofread"));
    AppModel &model = rig.model();
    model.preferences().setDiagnosticsEnabled(false);
    model.preferences().setOpenRecordsAfterMeeting(false);
    rig.beginMeeting();
    if (!rig.speak(meetingLines()))
        qFatal("the meeting did not hear its lines");
    model.endMeeting();
    QTRY_COMPARE_WITH_TIMEOUT(proofreader.count(), 1, 15000);
}

// A meeting hears a line where no record can be written: the pause after it saves the record.
void failRecordSave(ModelRig &rig)
{
    rig.beginMeeting();
    if (!rig.speak(meetingLines().mid(0, 1)))
        qFatal("the meeting did not hear its line");
}

QAction *find(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

}

// The tray menu, built without a tray host from model states.
class MenuContentTest final : public QObject {
    Q_OBJECT

private slots:
    void states_data();
    void states();
    void noShortcuts();
    void showPanelDoesNotStart();
    void importOpensOneWindow();
    void entriesAct_data();
    void entriesAct();
};

void MenuContentTest::states_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("meeting");
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("proofread");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("meetingEntries");
    QTest::addColumn<int>("mark");

    const int standby = int(Engine::Phase::standby);
    const int recognizing = int(Engine::Phase::recognizing);
    const int stopped = int(Engine::Phase::stopped);
    QTest::newRow("no meeting") << false << false << stopped << QString() << QString() << QString()
                                << QStringLiteral("没有进行中的会议") << QStringLiteral("开始新会议（Ctrl+Alt+S）") << false
                                << int(Branding::Mark::none);
    QTest::newRow("recognising") << true << true << recognizing << QString() << QString() << QString()
                                 << QStringLiteral("识别中（计费）") << QStringLiteral("暂停（Ctrl+Alt+S）") << true
                                 << int(Branding::Mark::recognizing);
    QTest::newRow("standby") << true << true << standby << QString() << QString() << QString()
                             << QStringLiteral("待机：没有人声，不计费") << QStringLiteral("暂停（Ctrl+Alt+S）") << true
                             << int(Branding::Mark::standby);
    QTest::newRow("paused") << false << true << stopped << QString() << QString() << QString()
                            << QStringLiteral("已暂停（不计费，会议内容保留）") << QStringLiteral("继续当前会议（Ctrl+Alt+S）")
                            << true << int(Branding::Mark::paused);
    // Listening that stopped by itself after ten quiet minutes, the meeting kept open.
    const QString autoPaused = QStringLiteral("10 分钟没有人声，已自动暂停。");
    QTest::newRow("paused with notice") << false << true << stopped << autoPaused << QString()
                                        << QString() << autoPaused
                                        << QStringLiteral("继续当前会议（Ctrl+Alt+S）") << true << int(Branding::Mark::paused);
    // The record of a meeting begun at the rig's wall clock, while its one chunk is proofread.
    const QString proofreading = QStringLiteral("正在会后校对“2026-05-04 09.30.15”（0/1）…");
    QTest::newRow("proofread status") << false << false << stopped << QString() << proofreading
                                      << QString() << QStringLiteral("没有进行中的会议")
                                      << QStringLiteral("开始新会议（Ctrl+Alt+S）") << false << int(Branding::Mark::none);
    QTest::newRow("transcript problem") << true << true << standby << QString() << QString()
                                        << AppModel::saveFailedText
                                        << QStringLiteral("待机：没有人声，不计费") << QStringLiteral("暂停（Ctrl+Alt+S）")
                                        << true << int(Branding::Mark::standby);
    QTest::newRow("proofread status and transcript problem")
        << false << false << stopped << QString() << proofreading << AppModel::saveFailedText
        << QStringLiteral("没有进行中的会议") << QStringLiteral("开始新会议（Ctrl+Alt+S）") << false << int(Branding::Mark::none);
}

void MenuContentTest::states()
{
    QFETCH(bool, running);
    QFETCH(bool, meeting);
    QFETCH(int, phase);
    QFETCH(QString, notice);
    QFETCH(QString, proofread);
    QFETCH(QString, problem);
    QFETCH(QString, status);
    QFETCH(QString, start);
    QFETCH(bool, meetingEntries);
    QFETCH(int, mark);

    ModelRig rig;
    ManualDeepSeekServer proofreader;
    if (!proofreader.listen())
        QFAIL("cannot listen on loopback");
    rig.deepSeekSwitch.pointAt(proofreader.baseUrl());
    // A file where the records folder should be: no record can be written there.
    if (!problem.isEmpty())
        QVERIFY(QFile(rig.recordsFolder()).open(QIODevice::WriteOnly));
    AppModel &model = rig.make();
    MenuContent content(model);
    MenuBarLabel label(model);
    const auto optional = [](const QString &text) {
        return text.isEmpty() ? AppModel::OptionalText() : AppModel::OptionalText(text);
    };
    // The menu follows the model's notifications: every state is reached after the menu exists.
    if (!proofread.isEmpty())
        startProofreading(rig, proofreader);
    else if (!problem.isEmpty())
        failRecordSave(rig);
    QTRY_COMPARE_WITH_TIMEOUT(model.proofreadStatus(), optional(proofread), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(model.transcriptProblem(), optional(problem), 15000);
    // The meeting's state as a user reaches it: listening, in standby until a voice opens the
    // gate; paused, the meeting kept open, by the user or by the engine after a quiet spell
    // (which says so); or no meeting open.
    if (running) {
        QVERIFY(rig.startEngine());
        if (Engine::Phase(phase) == Engine::Phase::recognizing) {
            rig.connectEngineNow();
            QTRY_COMPARE_WITH_TIMEOUT(model.phase(), Engine::Phase::recognizing, 15000);
        }
    } else if (!notice.isEmpty()) {
        QVERIFY(rig.startEngine());
        rig.now += 11 * 60;
        QVERIFY(rig.engineInput.tick());
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 15000);
    } else if (meeting && !model.meetingActive()) {
        rig.beginMeeting();
    }
    QCOMPARE(model.meetingActive(), meeting);
    QCOMPARE(model.running(), running);
    QCOMPARE(int(model.phase()), phase);
    QCOMPARE(model.notice(), optional(notice));

    const QString onOff = meetingEntries ? QStringLiteral("on") : QStringLiteral("off");
    const auto inactive = [](const QString &text, const QString &shownText) {
        return text.isEmpty() ? QStringLiteral("|hidden|off") : shownText + QStringLiteral("|shown|off");
    };
    const QStringList expected {
        status + QStringLiteral("|shown|off"),
        QStringLiteral("-"),
        start + QStringLiteral("|shown|on"),
        QStringLiteral("结束会议|shown|") + onOff,
        QStringLiteral("结束并开始新会议|shown|") + onOff,
        QStringLiteral("-"),
        QStringLiteral("字号|shown|on"),
        QStringLiteral("最小化到任务栏（后台继续识别）|shown|on"),
        QStringLiteral("-"),
        QStringLiteral("导入音视频生成字幕…|shown|on"),
        QStringLiteral("打开会议记录文件夹|shown|on"),
        QStringLiteral("本场统计…|shown|on"),
        inactive(proofread, proofread),
        // U+26A0 with the text-presentation selector, then one blank.
        inactive(problem, QStringLiteral("\u26A0\uFE0E ") + problem),
        QStringLiteral("设置…|shown|on"),
        QStringLiteral("退出泰萨利字幕|shown|on"),
    };
    // The meeting chat's entry goes with the chat window and has tests of its own.
    QStringList shown = entries(content.menu());
    shown.removeIf([](const QString &row) { return row.startsWith(QStringLiteral("问问这场会议…|")); });
    QCOMPARE(shown, expected);
    QCOMPARE(MenuContent::statusLine(model), status);
    QCOMPARE(int(label.mark()), mark);
    QCOMPARE(int(MenuBarLabel::mark(running, Engine::Phase(phase), meeting)), mark);
}

void MenuContentTest::noShortcuts()
{
    ModelRig rig;
    AppModel &model = rig.make();
    MenuContent content(model);
    QList<QMenu *> menus {content.menu()};
    for (QAction *action : content.menu()->actions()) {
        if (action->menu())
            menus << action->menu();
    }
    int count = 0;
    for (QMenu *menu : menus) {
        for (QAction *action : menu->actions()) {
            QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->text()));
            ++count;
        }
    }
    QVERIFY(count > 15);
    // Inactive texts: the proofreading status and the record problem, shown only when set.
    QVERIFY(!find(content.menu(), QStringLiteral("问问这场会议…"))->isVisible());
}

void MenuContentTest::showPanelDoesNotStart()
{
    ModelRig rig;
    AppModel &model = rig.make();
    MenuContent content(model);
    model.preferences().setPanelVisible(false);
    QAction *show = find(content.menu(), QStringLiteral("显示字幕窗"));
    QVERIFY(show);
    show->trigger();
    QVERIFY(model.preferences().panelVisible());
    QVERIFY(!model.running());
    QVERIFY(!model.meetingActive());
    QVERIFY(find(content.menu(), QStringLiteral("最小化到任务栏（后台继续识别）")));
}

void MenuContentTest::importOpensOneWindow()
{
    ModelRig rig;
    AppModel &model = rig.make();
    MenuContent content(model);
    QAction *import = find(content.menu(), QStringLiteral("导入音视频生成字幕…"));
    import->trigger();
    QWidget *first = ShownWindows::window<ImportView>();
    QVERIFY(first);
    first->close();
    import->trigger();
    QCOMPARE(ShownWindows::window<ImportView>(), first);
    QCOMPARE(first->windowTitle(), QStringLiteral("泰萨利字幕 · 导入音视频生成字幕"));
    QCOMPARE(first->size(), QSize(480, 320));
    QCOMPARE(first->minimumSize(), first->maximumSize());
    QCOMPARE(first->findChildren<ImportView *>().size(), 1);
}

// What each meeting and window entry does, from a paused meeting with the panel shown and
// maximised. Without keys a meeting cannot start: the model asks for the settings instead.
void MenuContentTest::entriesAct_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("meetingAfter");
    QTest::addColumn<int>("settingsAsked");
    QTest::addColumn<bool>("panelAfter");
    QTest::newRow("end the meeting") << QStringLiteral("结束会议") << false << 0 << true;
    QTest::newRow("end and start a new one") << QStringLiteral("结束并开始新会议") << false << 1 << true;
    QTest::newRow("minimise") << QStringLiteral("最小化到任务栏（后台继续识别）") << true << 0 << false;
}

void MenuContentTest::entriesAct()
{
    QFETCH(QString, entry);
    QFETCH(bool, meetingAfter);
    QFETCH(int, settingsAsked);
    QFETCH(bool, panelAfter);
    ModelRig rig;
    AppModel &model = rig.make();
    int asked = 0;
    rig.platform.showSettings = [&asked] { ++asked; };
    MenuContent content(model);
    // A meeting the user paused; the keys the rig listened with go again, so that no meeting
    // can start afterwards.
    rig.beginMeeting();
    for (const QString &account : {Keychain::elevenLabsAccount, Keychain::deepSeekAccount})
        ModelRig::storeKey(account, QString());
    model.preferences().setPanelVisible(true);
    model.preferences().setMaximized(true);
    QAction *action = find(content.menu(), entry);
    QVERIFY(action);
    QVERIFY(action->isEnabled());
    action->trigger();
    QCOMPARE(model.meetingActive(), meetingAfter);
    QVERIFY(!model.running());
    QCOMPARE(asked, settingsAsked);
    QCOMPARE(model.preferences().panelVisible(), panelAfter);
    // Minimising also leaves the maximised size.
    QCOMPARE(model.preferences().maximized(), panelAfter);
}

DODEDAROV_TEST(MenuContentTest)

#include "MenuContentTest.moc"
