/*
 * Waits for a scroll bar to rest. A frame-counting animation runs alongside QTest::qWaitFor, and a
 * valueChanged connection resets the count, so an accepted position must hold for two animation
 * frames.
 */
#include "ScrollRest.h"

#include <QAbstractAnimation>
#include <QScrollBar>
#include <QTest>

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
    // Disconnected before returning, because the slot captures the local since by reference.
    QObject::disconnect(moving);
    return rested;
}
