#pragma once

#include "accounts/BalanceInfo.h"
#include "accounts/KeyProvider.h"
#include "accounts/KeyStatus.h"
#include "common/Endpoints.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The network checks behind the model's key hooks: whether a key works, and what is left on
// its account. Each is one GET with the key in its provider's header; the key goes nowhere
// else. The completion runs once, on the calling (main) thread; nothing blocks. The services'
// addresses and the time-out come with each call, in the caller's endpoints.
class KeyCheck final {
public:
    KeyCheck() = delete;

    using StatusHandler = std::function<void(const KeyStatus &)>;
    using BalanceHandler = std::function<void(const std::optional<BalanceInfo> &)>;

    static void check(const Endpoints &endpoints, KeyProvider provider, const QString &key,
                      StatusHandler completion);
    static void balance(const Endpoints &endpoints, KeyProvider provider, const QString &key,
                        BalanceHandler completion);
    // Bytes of a check's answer that are read for its status.
    static constexpr qsizetype bodyLimit = 2000;

    static QUrl checkAddress(const Endpoints &endpoints, KeyProvider provider);
    static QUrl balanceAddress(const Endpoints &endpoints, KeyProvider provider);
};
