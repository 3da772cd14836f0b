#include "HistoryViewProbes.h"

#include "display/HistoryScrollState.h"
#include "display/HistoryTextView.h"

#include <QAbstractAnimation>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include <memory>

namespace {

// Counts the frames the application's animations advance by.
class FrameCount final : public QAbstractAnimation {
public:
    int frames = 0;
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { ++frames; }
};

} // namespace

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
    for (qsizetype i = paragraphs.size() - 1; i >= 0; i -= step) {
        paragraphs[i].primary += QStringLiteral("（改）");
        if (!shown(view, paragraphs))
            return QStringLiteral("paragraph %1 not shown").arg(i);
        HistoryScrollState freshState;
        std::unique_ptr<HistoryTextView> fresh;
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
    }
    return {};
}
