#pragma once

#include <QString>

// Why listening stopped: the text the user reads, and what kind of stop it was. Whether another
// recognition key may take over is decided from the kind alone, so the text can be worded
// freely wherever it is made.
struct StopReason final {
    enum class Kind {
        invalidKey,  // the recognition service refused the key
        quotaUsedUp, // the key's quota is used up
        other,       // anything else: terms, network, capture, a pause asked for
    };

    QString text;
    Kind kind = Kind::other;
};
