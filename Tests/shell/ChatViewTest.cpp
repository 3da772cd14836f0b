/*
 * Drives the chat view and its window over a real meeting model, with a ManualDeepSeekServer that
 * keeps each request open until the test sends pieces of the answer, finishes it or drops it.
 * AskingRig builds that model, with or without a stored key and a heard line, and askAndHold waits
 * until a question's request reaches the server, so a test sees the busy state. The helpers find
 * widgets by the object names the view gives them and order bubbles by the messages column's
 * layout. Some tests skip the model and pass a hand-built ChatView::State to apply(). cleanup
 * deletes the controller's window and clears its model, so the next test's controller builds a new
 * window.
 */
#include "TestMain.h"

#include "display/FloatingWindow.h"
#include "fakes/ManualDeepSeekServer.h"
#include "fakes/ModelRig.h"
#include "shell/chat/ChatBubble.h"
#include "shell/chat/ChatInput.h"
#include "shell/chat/ChatView.h"
#include "shell/chat/ChatWindowController.h"
#include "shell/MenuContent.h"
#include "translation/DeepSeekTransport.h"
#include "platform/Keychain.h"
#include "fakes/ShownWindows.h"

#include <QCheckBox>
#include <QInputMethodEvent>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QToolButton>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// A model that can be asked, and a chat service that holds every answer open until the test
// writes it.
struct AskingRig {
    ModelRig rig;
    ManualDeepSeekServer server;
    // Points into rig and is set from rig.make() in the constructor, so it is valid for as long as
    // the struct lives.
    AppModel *model = nullptr;

    // Order matters here: the server listens first, so baseUrl() is known when the rig's DeepSeek
    // switch is pointed at it, and the key, if any, is stored before make(). Any failure ends the
    // whole run with qFatal, because a constructor cannot report a test failure.
    explicit AskingRig(bool withKey = true, bool withLine = true) : withKey(withKey)
    {
        if (!server.listen())
            qFatal("the chat stand-in could not listen");
        rig.deepSeekSwitch.pointAt(server.baseUrl());
        if (withKey)
            ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        model = &rig.make();
        // states() passes false here for its nothingYet row, so the meeting has no content and the
        // view shows its empty subtitle and placeholder.
        if (withLine && !hearLine())
            qFatal("the meeting did not hear its line");
    }

    // The meeting hears one finished line. Listening and translating needed a translation
    // key: without one of its own the rig's is taken away again.
    bool hearLine()
    {
        if (!rig.speak({{QStringLiteral("We replace the valve."), QStringLiteral("我们置换瓣膜。")}}))
            return false;
        if (!withKey)
            ModelRig::storeKey(Keychain::deepSeekAccount, QString());
        return true;
    }

    // Kept after construction, so a later hearLine() call, as in oneWindowFromTheMenu, removes the
    // key again only for a rig made without one.
    bool withKey;

    // Asks and waits until the request is open at the service.
    bool askAndHold(const QString &question)
    {
        // The spy exists before askMeeting runs, so no emission can be missed; false comes back
        // after 20 s without a request.
        QSignalSpy request(&server, &ManualDeepSeekServer::requestReceived);
        model->askMeeting(question);
        return request.wait(20000);
    }
};

// A ChatMessage in field order: id, fromUser, text, pending, failed. Tests use it to build a
// ChatView::State without going through a model.
ChatMessage message(int id, bool fromUser, const QString &text, bool pending = false, bool failed = false)
{
    return ChatMessage {id, fromUser, text, pending, failed};
}

// The colours the text of a bubble is drawn in.
QSet<QRgb> textColours(const QTextDocument *document)
{
    QSet<QRgb> colours;
    // Visits every fragment of every block, so text drawn in a single colour gives a set of one
    // element, which is what failedAnswersAreRed compares against.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            colours.insert(it.fragment().charFormat().foreground().color().rgb());
    }
    return colours;
}

QStringList anchors(const QTextDocument *document)
{
    QStringList out;
    // Gives one entry per fragment in document order, so a link whose text is split into two
    // formats would be listed twice.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // Either condition counts, so a fragment that carries an href without the anchor flag
            // is still reported.
            if (format.isAnchor() || !format.anchorHref().isEmpty())
                out << format.anchorHref();
        }
    }
    return out;
}

bool holdsImage(const QTextDocument *document)
{
    // Returns at the first image fragment; noRawHtmlReachesTheView uses it to show that an <img>
    // in a message never becomes an image.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                return true;
        }
    }
    return false;
}

// The view's parts, reached by the names the view gives them, as a style sheet or a caller
// holding only the view would.
template<typename Part>
Part *part(const ChatView &view, const QString &name)
{
    auto *found = view.findChild<Part *>(name);
    // A renamed or missing part stops the run here, naming the part, instead of failing later on a
    // null pointer.
    if (!found)
        qFatal("the chat view has no part named %s", qPrintable(name));
    return found;
}

ChatInput *input(const ChatView &view) { return part<ChatInput>(view, QStringLiteral("chatInput")); }
QToolButton *sendButton(const ChatView &view) { return part<QToolButton>(view, QStringLiteral("chatSend")); }
QToolButton *clearButton(const ChatView &view) { return part<QToolButton>(view, QStringLiteral("chatClear")); }
QCheckBox *webSearchBox(const ChatView &view) { return part<QCheckBox>(view, QStringLiteral("chatWebSearch")); }
QLabel *subtitleLabel(const ChatView &view) { return part<QLabel>(view, QStringLiteral("chatSubtitle")); }
QWidget *suggestionsBlock(const ChatView &view) { return part<QWidget>(view, QStringLiteral("chatSuggestions")); }
QScrollArea *scrollArea(const ChatView &view) { return part<QScrollArea>(view, QStringLiteral("chatScroll")); }

// The suggested questions, in the order they are made and shown.
QList<QPushButton *> chips(const ChatView &view)
{
    // The search is recursive under the suggestions block. states() compares this list with
    // ChatView::suggestions(), so a chip made out of order shows up there.
    return suggestionsBlock(view)->findChildren<QPushButton *>(QStringLiteral("suggestion"));
}

// Every bubble in the messages column, top to bottom as the reader sees them. The column's
// layout gives the order even before the view is first shown and laid out; a bubble left out
// of the layout sorts first and so shows up as a wrong order.
QList<ChatBubble *> bubbles(const ChatView &view)
{
    QWidget *column = part<QWidget>(view, QStringLiteral("chatMessages"));
    QList<ChatBubble *> found =
        column->findChildren<ChatBubble *>(QStringLiteral("chatBubble"), Qt::FindDirectChildrenOnly);
    const QLayout *rows = column->layout();
    // stable_sort keeps findChildren's order among equal keys, so two bubbles that share the same
    // layout index keep their creation order.
    std::ranges::stable_sort(found, {}, [rows](ChatBubble *bubble) { return rows->indexOf(bubble); });
    return found;
}

// The bubble showing the message with this id, or none.
ChatBubble *bubbleOf(const ChatView &view, int id)
{
    const QList<ChatBubble *> shown = bubbles(view);
    // Matches on the id the bubble holds, not its position, so the bubble is still found after
    // messages are added before it.
    const auto it = std::ranges::find_if(shown, [id](ChatBubble *bubble) { return bubble->message().id == id; });
    return it == shown.end() ? nullptr : *it;
}

QAction *menuEntry(QMenu *menu, const QString &text)
{
    // The text must match exactly, including any ellipsis. The first of two equal entries wins,
    // and null comes back when none matches.
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// The chat window over a real meeting model, offscreen: what is enabled in each state of the
// conversation, what sending does, how answers stream into their bubbles and that an answer's
// HTML never becomes markup.
class ChatViewTest final : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void states_data();
    void states();
    void waitingThenStreamingThenCleared();
    void failedAnswersAreRed_data();
    void failedAnswersAreRed();
    void send_data();
    void send();
    void returnKeys();
    void inputGrowsToFourLines();
    void chipAsksAndLeavesTheField();
    void webSearchBoundBothWays();
    void streamingRendersOnlyTheLastLine();
    void scrollsOnlyAfterShown();
    void noRawHtmlReachesTheView();
    void oneWindowFromTheMenu();
};

void ChatViewTest::cleanup()
{
    // The next model needs a window of its own: the controller builds a new one on its next
    // show() once this one is gone.
    delete ShownWindows::window<ChatView>();
    // The rig that owned this model is destroyed with the test; clearing the pointer keeps the
    // controller from reaching it.
    ChatWindowController::model = nullptr;
}

// The conversation states that states() builds: no meeting content, content but no question, an
// answer held open, and a question whose answer has already failed.
enum class Setup { nothingYet, canChat, busy, answered };
Q_DECLARE_METATYPE(Setup)

void ChatViewTest::states_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<bool>("inputEnabled");
    QTest::addColumn<bool>("sendEnabled");
    QTest::addColumn<bool>("clearEnabled");
    QTest::addColumn<bool>("chipsEnabled");
    QTest::addColumn<bool>("suggestions");

    const QString empty = QStringLiteral("这场会议还没有内容");
    const QString ready = QStringLiteral("根据本场会议记录回答（包括自动研究和纠正）");
    // After the subtitle come whether input, send, clear and chips are enabled, then whether
    // suggestions show. Send reflects the text typed before the checks, and clear needs at least
    // one finished message.
    QTest::newRow("empty, nothing to ask about") << Setup::nothingYet << empty << false << false << false << false << true;
    QTest::newRow("empty, can chat") << Setup::canChat << ready << true << true << false << true << true;
    QTest::newRow("busy") << Setup::busy << ready << true << false << false << false << false;
    QTest::newRow("answered") << Setup::answered << ready << true << true << true << true << false;
}

void ChatViewTest::states()
{
    QFETCH(Setup, setup);
    QFETCH(QString, subtitle);
    QFETCH(bool, inputEnabled);
    QFETCH(bool, sendEnabled);
    QFETCH(bool, clearEnabled);
    QFETCH(bool, chipsEnabled);
    QFETCH(bool, suggestions);

    // Every row but answered gets a key, so that row's question fails at once. Every row but
    // nothingYet gets a heard line, so that row has nothing to ask about.
    AskingRig asking(setup != Setup::answered, setup != Setup::nothingYet);
    AppModel &model = *asking.model;
    ChatView view(model);
    view.show();
    if (setup == Setup::busy)
        QVERIFY(asking.askAndHold(QStringLiteral("讲了什么？")));
    if (setup == Setup::answered)
        model.askMeeting(QStringLiteral("讲了什么？")); // no key: a failed answer at once

    // Text is typed before the checks, so the send button is judged with a non-empty field:
    // enabled for canChat and answered, disabled while busy.
    input(view)->setPlainText(QStringLiteral("还有问题"));
    QCOMPARE(subtitleLabel(view)->text(), subtitle);
    QCOMPARE(input(view)->placeholderText(),
             setup == Setup::nothingYet ? QStringLiteral("开始一场会议后可以提问")
                                        : QStringLiteral("问点什么，比如“SYNCHRONOUS 研究的结论是什么？”"));
    QCOMPARE(input(view)->isEnabled(), inputEnabled);
    QCOMPARE(sendButton(view)->isEnabled(), sendEnabled);
    QCOMPARE(clearButton(view)->isEnabled(), clearEnabled);
    QCOMPARE(clearButton(view)->toolTip(), QStringLiteral("清空问答"));
    QCOMPARE(suggestionsBlock(view)->isVisibleTo(&view), suggestions);
    QStringList chipTexts;
    for (QPushButton *chip : chips(view)) {
        QCOMPARE(chip->isEnabled(), chipsEnabled);
        chipTexts << chip->text();
    }
    // The chip texts must equal the view's list exactly and in order. The first and last are also
    // pinned, so a change to that list shows up here too.
    QCOMPARE(chipTexts, ChatView::suggestions());
    QCOMPARE(chipTexts.first(), QStringLiteral("用几句话总结这场会议"));
    QCOMPARE(chipTexts.last(), QStringLiteral("有哪些值得追问或存疑的地方？"));

    if (setup == Setup::busy) {
        // The field stays editable; Return neither sends nor drops what was typed.
        QTest::keyClick(input(view), Qt::Key_Return);
        QCOMPARE(input(view)->toPlainText(), QStringLiteral("还有问题"));
        // One request at the server and two messages, the question and its pending answer: the
        // Return press added neither.
        QCOMPARE(asking.server.count(), 1);
        QCOMPARE(model.chatMessages().size(), 2);
        // Clearing while an answer is outstanding changes nothing.
        clearButton(view)->click();
        QCOMPARE(model.chatMessages().size(), 2);
    }
}

void ChatViewTest::waitingThenStreamingThenCleared()
{
    AskingRig asking;
    AppModel &model = *asking.model;
    ChatView view(model);
    QVERIFY(asking.askAndHold(QStringLiteral("讲了什么？")));
    // The question and its pending answer are both bubbles before any answer text arrives, and no
    // show() is needed for them to appear.
    QCOMPARE(bubbles(view).size(), 2);
    ChatBubble *answer = bubbleOf(view, model.chatMessages().at(1).id);
    QVERIFY(answer);
    QVERIFY(answer->showsWaiting());
    QCOMPARE(answer->findChild<QLabel *>(QStringLiteral("waitingText"))->text(), QStringLiteral("正在看记录…"));
    // Only the answer waits; the question bubble shows its text from the start.
    QVERIFY(!bubbleOf(view, model.chatMessages().at(0).id)->showsWaiting());
    QCOMPARE(bubbleOf(view, model.chatMessages().at(0).id)->browser()->toPlainText(), QStringLiteral("讲了什么？"));

    // The piece carries Markdown. The bold markers are gone from the plain text, so the answer is
    // rendered, not shown raw, while it streams.
    asking.server.delta(0, QStringLiteral("讲了**瓣膜**"));
    QTRY_COMPARE_WITH_TIMEOUT(answer->browser()->toPlainText(), QStringLiteral("讲了瓣膜"), 20000);
    QVERIFY(!answer->showsWaiting());
    // Clear stays off while the answer is still streaming, even after its first text has arrived.
    QVERIFY(!clearButton(view)->isEnabled());
    asking.server.finish(0);
    QTRY_VERIFY_WITH_TIMEOUT(!model.chatBusy(), 20000);
    // The same bubble object after finishing: the answer is updated in place, not replaced by a
    // new bubble.
    QCOMPARE(bubbles(view).at(1), answer);
    QVERIFY(clearButton(view)->isEnabled());

    // Clearing empties the model's messages, and the view follows at once: no bubbles, suggestions
    // back, clear disabled again.
    clearButton(view)->click();
    QVERIFY(model.chatMessages().isEmpty());
    QVERIFY(bubbles(view).isEmpty());
    QVERIFY(suggestionsBlock(view)->isVisibleTo(&view));
    QVERIFY(!clearButton(view)->isEnabled());
}

void ChatViewTest::failedAnswersAreRed_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("start");
    QTest::newRow("no key") << false << QStringLiteral("还没有填 DeepSeek 的 API Key，没法回答。");
    QTest::newRow("cut short") << true << QStringLiteral("讲了一半\n\n（回答中断：");
}

void ChatViewTest::failedAnswersAreRed()
{
    QFETCH(bool, withKey);
    QFETCH(QString, start);
    AskingRig asking(withKey);
    AppModel &model = *asking.model;
    // Without web search a failure is not retried, so what arrived before it stays.
    model.preferences().setChatWebSearch(false);
    ChatView view(model);
    if (withKey) {
        QVERIFY(asking.askAndHold(QStringLiteral("讲了什么？")));
        asking.server.delta(0, QStringLiteral("讲了一半"));
        // Waits until the partial text has reached the model before dropping, so the drop cuts a
        // stream that already has content.
        QTRY_COMPARE_WITH_TIMEOUT(model.chatMessages().at(1).text, QStringLiteral("讲了一半"), 20000);
        asking.server.drop(0);
        QTRY_VERIFY_WITH_TIMEOUT(!model.chatBusy(), 20000);
    } else {
        model.askMeeting(QStringLiteral("讲了什么？"));
    }
    QVERIFY(model.chatMessages().at(1).failed);
    ChatBubble *answer = bubbles(view).at(1);
    QCOMPARE(answer->browser()->toPlainText(), model.chatMessages().at(1).text);
    QVERIFY(model.chatMessages().at(1).text.startsWith(start));
    // Every fragment of the failed bubble uses the failure colour, and the question bubble uses
    // none of it.
    QCOMPARE(textColours(answer->browser()->document()), QSet<QRgb> {ChatBubble::failedColor().rgb()});
    QVERIFY(!textColours(bubbles(view).at(0)->browser()->document()).contains(ChatBubble::failedColor().rgb()));
}

void ChatViewTest::send_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("buttonEnabled");
    QTest::addColumn<bool>("asks");

    QTest::newRow("empty") << QString() << false << false << false;
    QTest::newRow("spaces") << QStringLiteral("  \t") << false << false << false;
    // Line breaks enable the button but send nothing, so the button looks at the raw text while
    // send() trims. The question row is sent trimmed.
    QTest::newRow("line breaks") << QStringLiteral("\n\n") << false << true << false;
    QTest::newRow("question") << QStringLiteral("  讲了什么？\n") << false << true << true;
    QTest::newRow("busy") << QStringLiteral("讲了什么？") << true << false << false;
}

void ChatViewTest::send()
{
    QFETCH(QString, typed);
    QFETCH(bool, busy);
    QFETCH(bool, buttonEnabled);
    QFETCH(bool, asks);

    // Without a key a question is answered at once with a failure: nothing stays busy.
    AskingRig asking(busy);
    AppModel &model = *asking.model;
    ChatView view(model);
    // Only the busy row has a key and holds a request open; in the other rows a question that is
    // sent fails at once.
    if (busy)
        QVERIFY(asking.askAndHold(QStringLiteral("第一问")));
    const qsizetype before = model.chatMessages().size();

    input(view)->setPlainText(typed);
    QCOMPARE(sendButton(view)->isEnabled(), buttonEnabled);
    // send() is called directly, so these rows test what send() itself accepts, whatever state the
    // button is in.
    view.send();
    if (asks) {
        QVERIFY(input(view)->toPlainText().isEmpty());
        // Two more: the question and its answer, which fails at once without a key.
        QCOMPARE(model.chatMessages().size(), before + 2);
        QCOMPARE(model.chatMessages().at(before).text, QStringLiteral("讲了什么？"));
        QVERIFY(model.chatMessages().at(before).fromUser);
    } else {
        QCOMPARE(input(view)->toPlainText(), typed);
        QCOMPARE(model.chatMessages().size(), before);
    }
    // The server sees a request only in the busy row, from its first question; a refused send adds
    // none.
    QCOMPARE(asking.server.count(), busy ? 1 : 0);
}

void ChatViewTest::returnKeys()
{
    AskingRig asking(false);
    AppModel &model = *asking.model;
    ChatView view(model);
    view.show();
    ChatInput *field = input(view);

    field->setPlainText(QStringLiteral("第一行"));
    field->moveCursor(QTextCursor::End);
    // With Shift, Return inserts a line break at the end instead of sending.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(field->toPlainText(), QStringLiteral("第一行\n"));
    QCOMPARE(field->document()->blockCount(), 2);
    QVERIFY(model.chatMessages().isEmpty());

    // Typing pinyin: Return finishes the composition, it does not send.
    QInputMethodEvent composing(QStringLiteral("jiang"), {});
    QCoreApplication::sendEvent(field, &composing);
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(model.chatMessages().isEmpty());
    // An event that carries only a commit string ends the composition and inserts the committed
    // text at the cursor.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("讲"));
    QCoreApplication::sendEvent(field, &committed);
    QCOMPARE(field->toPlainText(), QStringLiteral("第一行\n讲"));

    // Enter on the keypad sends just as Return does, taking the whole two-line text as one
    // question.
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(field->toPlainText().isEmpty());
    QCOMPARE(model.chatMessages().size(), 2);
    QCOMPARE(model.chatMessages().first().text, QStringLiteral("第一行\n讲"));
}

void ChatViewTest::inputGrowsToFourLines()
{
    AskingRig asking(false);
    ChatView view(*asking.model);
    // A fixed size and a real expose, so the field has been laid out before heights are compared.
    view.resize(520, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    ChatInput *field = input(view);
    QCOMPARE(field->shownLines(), 1);
    const int oneLine = field->height();
    field->setPlainText(QStringLiteral("一\n二"));
    QCOMPARE(field->shownLines(), 2);
    QVERIFY(field->height() > oneLine);
    // Six lines cap shownLines at maxLines; eight lines then leave the height unchanged, so past
    // the cap the field stops growing.
    field->setPlainText(QStringLiteral("一\n二\n三\n四\n五\n六"));
    QCOMPARE(field->shownLines(), ChatInput::maxLines);
    const int four = field->height();
    field->setPlainText(QStringLiteral("一\n二\n三\n四\n五\n六\n七\n八"));
    QCOMPARE(field->height(), four);
    // Clearing returns the field to one line and its original height, so growing is not one-way.
    field->clear();
    QCOMPARE(field->shownLines(), 1);
    QCOMPARE(field->height(), oneLine);
}

void ChatViewTest::chipAsksAndLeavesTheField()
{
    AskingRig asking(false);
    AppModel &model = *asking.model;
    ChatView view(model);
    input(view)->setPlainText(QStringLiteral("写了一半"));
    // The fourth chip asks its own question. The half-written field is left untouched, and once a
    // question exists the suggestions are hidden.
    chips(view).at(3)->click();
    QCOMPARE(model.chatMessages().size(), 2);
    QCOMPARE(model.chatMessages().first().text, QStringLiteral("列出专业术语的中英对照"));
    QCOMPARE(input(view)->toPlainText(), QStringLiteral("写了一半"));
    QVERIFY(!suggestionsBlock(view)->isVisibleTo(&view));
}

void ChatViewTest::webSearchBoundBothWays()
{
    AskingRig asking(false);
    AppModel &model = *asking.model;
    ChatView view(model);
    QCheckBox *box = webSearchBox(view);
    QCOMPARE(box->text(), QStringLiteral("可联网查资料"));
    // On by default. A click writes the preference, and a preference changed elsewhere updates the
    // box.
    QVERIFY(box->isChecked());
    box->click();
    QVERIFY(!model.preferences().chatWebSearch());
    model.preferences().setChatWebSearch(true);
    QVERIFY(box->isChecked());
}

void ChatViewTest::streamingRendersOnlyTheLastLine()
{
    AskingRig asking(false);
    ChatView view(*asking.model);
    view.resize(520, 640);
    view.show();
    // A hand-built state: the answer is pending and has two lines, so the first apply draws it in
    // full once.
    ChatView::State state;
    state.canChat = true;
    state.messages = {message(0, true, QStringLiteral("问")), message(1, false, QStringLiteral("第一行\n第二"), true)};
    view.apply(state);
    ChatBubble *answer = bubbleOf(view, 1);
    QCOMPARE(answer->fullRenders(), 1);
    QTextDocument *document = answer->browser()->document();
    QCOMPARE(document->blockCount(), 2);
    // Where the last line starts; every later change must begin at or after this position.
    const int lastLine = document->lastBlock().position();

    int earliestChange = std::numeric_limits<int>::max();
    // Keeps the lowest position any edit touches. If it still equals lastLine at the end, nothing
    // before the last line was redrawn.
    connect(document, &QTextDocument::contentsChange, this,
            [&](int position, int, int) { earliestChange = std::min(earliestChange, position); });
    // Appends to the last line and adds a new one. This extends the previous text, so only the old
    // last line onward is rebuilt, and the Markdown inside it is still rendered.
    state.messages[1].text += QStringLiteral("行**粗**\n第三行");
    view.apply(state);
    state.messages[1].text += QStringLiteral("继续");
    view.apply(state);
    QCOMPARE(answer->fullRenders(), 1);
    QCOMPARE(earliestChange, lastLine);
    QCOMPARE(document->toPlainText(), QStringLiteral("第一行\n第二行粗\n第三行继续"));
    // The second block splits into a plain fragment and a bold one, so bold works on the
    // incremental path too.
    QCOMPARE(document->findBlockByNumber(1).begin().fragment().text(), QStringLiteral("第二行"));
    QTextBlock::iterator bold = document->findBlockByNumber(1).begin();
    ++bold;
    QCOMPARE(bold.fragment().text(), QStringLiteral("粗"));
    QCOMPARE(bold.fragment().charFormat().fontWeight(), int(QFont::Bold));
    // The answer's updates never redraw the question bubble.
    QCOMPARE(bubbleOf(view, 0)->fullRenders(), 1);
    QCOMPARE(bubbles(view).size(), 2);

    // A retry empties the answer: that is no extension, so it is drawn afresh.
    state.messages[1].text.clear();
    view.apply(state);
    QVERIFY(answer->showsWaiting());
    QCOMPARE(answer->fullRenders(), 2);
    // The full redraw keeps the same bubble object.
    QCOMPARE(bubbleOf(view, 1), answer);
}

void ChatViewTest::scrollsOnlyAfterShown()
{
    AskingRig asking(false);
    ChatView view(*asking.model);
    ChatView::State state;
    state.canChat = true;
    // Thirty messages overflow a 420 by 420 window. They are applied before show(), so the first
    // layout already holds them.
    for (int i = 0; i < 30; ++i)
        state.messages.append(message(i, i % 2 == 0, QStringLiteral("第%1条消息，内容不算短。").arg(i)));
    view.apply(state);
    view.resize(420, 420);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QScrollBar *bar = scrollArea(view)->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    // One more turn of the event loop lets any queued scroll run before the value is checked.
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 0); // the first show does not scroll

    // A longer last message counts as new content and scrolls the view to the bottom.
    state.messages.last().text += QStringLiteral("\n又多了一行。\n再多一行。");
    view.apply(state);
    QTRY_COMPARE(bar->value(), bar->maximum());
    const int bottom = bar->maximum();

    // Scrolled away by the user, then nothing changes: it stays where the user put it.
    bar->setValue(0);
    // Only busy changes, no message text, so the scroll position must stay where it was.
    state.busy = true;
    view.apply(state);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 0);

    // A new message brings the view down to it again.
    state.messages.append(message(30, true, QStringLiteral("新问题")));
    view.apply(state);
    // The maximum grew with the new message, and the bar sits at it.
    QTRY_VERIFY(bar->value() == bar->maximum() && bar->maximum() > bottom);
}

void ChatViewTest::noRawHtmlReachesTheView()
{
    AskingRig asking(false);
    ChatView view(*asking.model);
    const QStringList hostile = {
        QStringLiteral("<script>alert(1)</script>"),
        QStringLiteral("<img src=x onerror=alert(1)>"),
        QStringLiteral("<a href=\"file:///etc/passwd\">密码</a>"),
        QStringLiteral("<b>粗</b> &amp; &lt;"),
        QStringLiteral("<table><tr><td>格</td></tr></table>"),
        QStringLiteral("[x](javascript:alert(1)) [y](file:///etc/passwd)"),
        QStringLiteral("<style>body{display:none}</style>"),
    };
    ChatView::State state;
    state.canChat = true;
    int id = 0;
    // Each text appears both as the user's message and as an answer, so both renderings are
    // checked.
    for (const QString &text : hostile) {
        state.messages.append(message(id++, true, text));
        state.messages.append(message(id++, false, text));
    }
    // A failure message carries the same, and one real link shows what is allowed.
    state.messages.append(message(id++, false, hostile.join(u'\n'), false, true));
    state.messages.append(message(id++, false, QStringLiteral("见[来源](https://example.com/a)和[信](mailto:a@example.com)")));
    view.apply(state);

    const QList<ChatBubble *> shown = bubbles(view);
    QCOMPARE(shown.size(), state.messages.size());
    QStringList links;
    for (qsizetype i = 0; i < state.messages.size(); ++i) {
        const QTextDocument *document = shown.at(i)->browser()->document();
        // Every bubble but the last must show its source text character for character, the failure
        // message included; the last one renders its Markdown links, so its plain text differs.
        if (i + 1 < state.messages.size())
            QCOMPARE(document->toPlainText(), state.messages.at(i).text);
        QVERIFY(!holdsImage(document));
        QVERIFY(document->rootFrame()->childFrames().isEmpty()); // no table
        const QString html = document->toHtml();
        // toHtml escapes literal text, so a match here means a real tag survived as formatting
        // even where no image or frame was made.
        for (const char *tag : {"<img", "<table", "<script", "<td"})
            QVERIFY2(!html.contains(QLatin1String(tag)), tag);
        links << anchors(document);
    }
    // Of all the links, only the https and mailto ones from the last message remain, in that
    // order; the javascript and file targets, in HTML or Markdown, yield none.
    QCOMPARE(links, (QStringList {QStringLiteral("https://example.com/a"), QStringLiteral("mailto:a@example.com")}));
}

void ChatViewTest::oneWindowFromTheMenu()
{
    // No key and no line, so the menu entry starts hidden and must appear only once the meeting
    // hears a line.
    AskingRig asking(false, false);
    AppModel &model = *asking.model;
    // Set before the entry is triggered; cleanup clears it.
    ChatWindowController::model = &model;
    MenuContent content(model);
    QAction *entry = menuEntry(content.menu(), QStringLiteral("问问这场会议…"));
    QVERIFY(entry);
    QVERIFY(!entry->isVisible());
    QVERIFY(asking.hearLine());
    QVERIFY(entry->isVisible());

    entry->trigger();
    FloatingWindow *window = ShownWindows::window<ChatView>();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("泰萨利字幕 · 问问这场会议"));
    QCOMPARE(window->minimumSize(), QSize(420, 420));
    // The window opens at 520 by 640 and cannot be shrunk below 420 by 420.
    QCOMPARE(window->size(), QSize(520, 640));
    QVERIFY(ShownWindows::view<ChatView>()->isVisible());

    // Closing only hides the window, and the controller's next show() brings back the same one.
    window->close();
    QVERIFY(!window->isVisible());
    ChatWindowController::shared().show();
    QCOMPARE(ShownWindows::window<ChatView>(), window);
    QVERIFY(window->isVisible());
}

DODEDAROV_TEST(ChatViewTest)
#include "ChatViewTest.moc"
