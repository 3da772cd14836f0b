#pragma once

#include <functional>

class QScrollBar;

// Waits until a scroll rests where `atRest` wants it: the position it accepts, unchanged over
// two frames of the application's animations. The history's scroll moves on the same ticks, so
// a position two frames left alone is one the scroll has come to rest at, however slowly a busy
// machine runs them. False when it does not within `timeoutMs`.
bool scrollSettled(QScrollBar *bar, const std::function<bool()> &atRest, int timeoutMs);
