/*
 * Keeps the published key state in step with the keyring: each edit builds a copy of the
 * ElevenLabsKeys value, and storeElevenLabsKeys publishes it, writes the list and the active copy
 * to the keyring and the active index to the user defaults, then re-reads the keyring for the
 * flag. Loading subscribes to KeychainAnswers::queryEnded and re-enters itself until no stored
 * account is still waiting. Key checks and quota or balance figures go through the m_checks hooks,
 * and each completion holds a QPointer so it does nothing once this object is gone. A failover
 * marks the active key exhausted in memory, then lets ElevenLabsKeys::next pick another key,
 * stores it and verifies it.
 */
#include "model/ServiceKeys.h"

#include "common/UserDefaults.h"
#include "platform/Keychain.h"
#include "platform/KeychainAnswers.h"
#include "speech/Graphemes.h"

#include <QPointer>

#include <algorithm>

namespace {

// The active index lives in the user defaults, not the keyring; loadElevenLabsKeys clamps it into
// the list.
const QString activeKey = QStringLiteral("elevenLabsActive");

QString accountOf(KeyProvider provider)
{
    // Any provider other than deepSeek maps to the single active-key account, so
    // storedKey(elevenLabs) reads the active copy, never the list.
    return provider == KeyProvider::deepSeek ? Keychain::deepSeekAccount : Keychain::elevenLabsAccount;
}

KeyStatus keyringRefused()
{
    return KeyStatus::problem(QStringLiteral("没能存进密钥环，请确认密钥环已解锁后再保存"));
}

} // namespace

// m_keysKnown starts true; only onRequest clears it, and loadStoredKeys sets it again once every
// account has answered.
ServiceKeys::ServiceKeys(Checks checks, KeyReading reading, QObject *parent)
    : QObject(parent), m_checks(std::move(checks))
{
    if (reading == KeyReading::atOnce)
        loadStoredKeys();
    else
        m_keysKnown = false;
}

// index is zero-based, so a switch to index 1 reads "第 2 个".
QString ServiceKeys::keySwitchNotice(StopReason::Kind stop, int index)
{
    return QStringLiteral("上一个 ElevenLabs 密钥")
        + (stop == StopReason::Kind::quotaUsedUp ? QStringLiteral("额度用完了") : QStringLiteral("无效"))
        + QStringLiteral("，已换用第 ") + QString::number(index + 1) + QStringLiteral(" 个");
}

void ServiceKeys::setElevenLabsKeys(const ElevenLabsKeys &value)
{
    m_elevenLabsKeys = value;
    emit elevenLabsKeysChanged();
}

void ServiceKeys::publishHasElevenLabsKey()
{
    // The flag follows the active-key account only, so a list whose active copy the keyring
    // refused can still show no key.
    m_hasElevenLabsKey = Keychain::get(Keychain::elevenLabsAccount).has_value();
    emit hasElevenLabsKeyChanged();
}

void ServiceKeys::setHasDeepSeekKey(bool has)
{
    m_hasDeepSeekKey = has;
    emit hasDeepSeekKeyChanged();
    // The translation flag is the DeepSeek flag; both are emitted on every call.
    m_hasTranslationKey = has;
    emit hasTranslationKeyChanged();
}

void ServiceKeys::setKeyStatus(KeyProvider provider, const KeyStatus &status)
{
    m_keyStatus.insert(provider, status);
    emit keyStatusChanged();
}

void ServiceKeys::removeKeyStatus(KeyProvider provider)
{
    m_keyStatus.remove(provider);
    emit keyStatusChanged();
}

void ServiceKeys::setBalance(KeyProvider provider, const std::optional<BalanceInfo> &info)
{
    // Without info the entry is removed, so the views drop that provider's figure.
    if (info)
        m_balances.insert(provider, *info);
    else
        m_balances.remove(provider);
    emit balancesChanged();
}

QStringList ServiceKeys::storedKeyAccounts()
{
    return {Keychain::elevenLabsAccount, Keychain::deepSeekAccount, Keychain::elevenLabsListAccount};
}

void ServiceKeys::readStoredKeys()
{
    // The prefetch makes the accounts wait, so loadStoredKeys subscribes and finishes on a later
    // queryEnded.
    Keychain::prefetch(storedKeyAccounts());
    loadStoredKeys();
}

void ServiceKeys::loadStoredKeys()
{
    // The keyring's first answer takes a while, longer still when it prompts to be unlocked:
    // the keys are read when the query ends, and nobody waits for them meanwhile. Listening
    // starts before the question, so that a query ending in between is not missed.
    connect(KeychainAnswers::shared(), &KeychainAnswers::queryEnded, this, &ServiceKeys::loadStoredKeys,
            Qt::UniqueConnection);
    const QStringList accounts = storedKeyAccounts();
    // While any account is waiting, this returns with the connection kept; UniqueConnection stops
    // the repeated calls from stacking duplicate connections.
    if (std::any_of(accounts.begin(), accounts.end(), &Keychain::waiting))
        return;
    // Dropped once all accounts have answered, so later keyring queries do not reload the keys.
    disconnect(KeychainAnswers::shared(), &KeychainAnswers::queryEnded, this, &ServiceKeys::loadStoredKeys);
    setHasDeepSeekKey(Keychain::get(Keychain::deepSeekAccount).has_value());
    loadElevenLabsKeys();
    publishHasElevenLabsKey();
    m_keysKnown = true;
    emit keysKnownChanged();
}

void ServiceKeys::loadElevenLabsKeys()
{
    QStringList keys = ElevenLabsKeys::decode(Keychain::get(Keychain::elevenLabsListAccount));
    const qint64 stored = UserDefaults::integer(activeKey).value_or(0);
    int active = 0;
    if (!keys.isEmpty()) {
        // For example, a stored 5 with three keys gives 2, and a negative index gives 0.
        active = int(std::clamp<qint64>(stored, 0, keys.size() - 1));
    } else if (const std::optional<QString> single = Keychain::get(Keychain::elevenLabsAccount);
               single && !single->isEmpty()) {
        // A key stored before there was a list becomes the whole list.
        ElevenLabsKeys list;
        // The migrated list keeps active at 0, and it is written to the list account so the next
        // launch reads the list directly.
        list.add(*single);
        keys = list.keys;
        if (!keys.isEmpty())
            Keychain::set(ElevenLabsKeys::encode(keys), Keychain::elevenLabsListAccount);
    }
    setElevenLabsKeys(ElevenLabsKeys {keys, active});
    if (m_elevenLabsKeys.hasActive()) {
        const QString &key = keys.at(active);
        // Keeps the active-key account equal to the chosen list entry, writing only when they
        // differ; verifyKey and storedKey compare against this copy.
        if (Keychain::get(Keychain::elevenLabsAccount) != std::optional<QString>(key))
            Keychain::set(key, Keychain::elevenLabsAccount);
    }
}

bool ServiceKeys::storeElevenLabsKeys(const ElevenLabsKeys &value)
{
    // Published before the writes, so the views show the new list even when the keyring refuses
    // it.
    setElevenLabsKeys(value);
    const bool listStored = Keychain::set(ElevenLabsKeys::encode(value.keys), Keychain::elevenLabsListAccount);
    // The index is written whatever the keyring answers, and its own outcome is not checked.
    UserDefaults::setInteger(activeKey, value.active);
    // With no active key, an empty string goes to the active-key account.
    const bool activeStored = Keychain::set(value.hasActive() ? value.keys.at(value.active) : QString(),
                                            Keychain::elevenLabsAccount);
    // What the keyring holds now, which after a refused write is the previous key.
    publishHasElevenLabsKey();
    // Sent even after a refused write, as the header states.
    if (value.hasActive())
        emit activeKeyChosen(value.keys.at(value.active));
    if (listStored && activeStored)
        return true;
    setKeyStatus(KeyProvider::elevenLabs, keyringRefused());
    return false;
}

void ServiceKeys::addElevenLabsKey(const QString &text)
{
    ElevenLabsKeys value = m_elevenLabsKeys;
    const bool wasEmpty = value.keys.isEmpty();
    // When add returns no index, the list and keyring stay as they were.
    const std::optional<int> index = value.add(text);
    if (!index)
        return;
    // Only a first key becomes active; later keys are appended without switching.
    if (wasEmpty)
        value.active = *index;
    const QString key = value.keys.at(*index);
    // A key re-added after it was marked exhausted may be chosen by a failover again.
    m_exhaustedElevenLabs.remove(key);
    // A check's answer would hide a key the keyring did not take.
    if (!storeElevenLabsKeys(value))
        return;
    // A new first key is verified, which asks for its quota too; any other is only asked.
    if (wasEmpty)
        verifyKey(KeyProvider::elevenLabs, key);
    else
        refreshQuota(key);
}

void ServiceKeys::useElevenLabsKey(int index)
{
    if (index < 0 || index >= m_elevenLabsKeys.keys.size())
        return;
    ElevenLabsKeys value = m_elevenLabsKeys;
    value.active = index;
    // Choosing a key by hand clears its exhausted mark.
    m_exhaustedElevenLabs.remove(value.keys.at(index));
    storeElevenLabsKeys(value);
}

void ServiceKeys::removeElevenLabsKey(int index)
{
    if (index < 0 || index >= m_elevenLabsKeys.keys.size())
        return;
    ElevenLabsKeys value = m_elevenLabsKeys;
    // The removed key's quota goes too; the signal is sent only when one was held.
    if (m_elevenLabsQuotas.remove(value.keys.at(index)) > 0)
        emit elevenLabsQuotasChanged();
    value.keys.removeAt(index);
    // With keys [a,b,c] and active 2, removing index 0 gives [b,c] with active 1; removing index 2
    // instead gives [a,b], where the clamp sets active to 1; an empty list gives 0.
    if (index < value.active)
        value.active -= 1;
    value.active = value.keys.isEmpty() ? 0 : std::min(value.active, int(value.keys.size()) - 1);
    const bool stored = storeElevenLabsKeys(value);
    // The status row is cleared only when the last key is gone and the keyring took the change.
    if (stored && value.keys.isEmpty())
        removeKeyStatus(KeyProvider::elevenLabs);
}

void ServiceKeys::verifyKey(KeyProvider provider, const QString &key)
{
    // A recognition key's figure is asked for with each verification: one that an earlier
    // query did not bring (no network then) comes now.
    if (provider == KeyProvider::elevenLabs)
        refreshQuota(key);
    setKeyStatus(provider, KeyStatus::checking());
    QPointer<ServiceKeys> self(this);
    m_checks.checkKey(provider, key, [self, provider, key](const KeyStatus &status) {
        if (!self)
            return;
        // The answer is about a key that was replaced or removed meanwhile.
        if (Keychain::get(accountOf(provider)) != std::optional<QString>(key))
            return;
        self->setKeyStatus(provider, status);
    });
}

void ServiceKeys::refreshQuota(const QString &key)
{
    // A count per key: two overlapping queries make it 2, and queryingQuota stays true until both
    // have ended.
    ++m_quotaQueries[key];
    emit elevenLabsQuotasChanged();
    QPointer<ServiceKeys> self(this);
    m_checks.fetchBalance(KeyProvider::elevenLabs, key, [self, key](const std::optional<BalanceInfo> &info) {
        if (!self)
            return;
        // operator[] would add the key back at 0, and the entry is removed as soon as the count
        // reaches zero.
        if (--self->m_quotaQueries[key] <= 0)
            self->m_quotaQueries.remove(key);
        // No answer changes no figure: an earlier one stays. The query has ended all the same.
        if (!info) {
            emit self->elevenLabsQuotasChanged();
            return;
        }
        self->m_elevenLabsQuotas.insert(key, *info);
        emit self->elevenLabsQuotasChanged();
        const ElevenLabsKeys &keys = self->m_elevenLabsKeys;
        // The provider-wide balance follows the quota of the active key only.
        if (keys.hasActive() && keys.keys.at(keys.active) == key)
            self->setBalance(KeyProvider::elevenLabs, info);
    });
}

void ServiceKeys::refreshBalances()
{
    for (const QString &key : m_elevenLabsKeys.keys)
        refreshQuota(key);
    // Without a stored DeepSeek key, an earlier balance is removed, and nothing is asked for.
    if (const std::optional<QString> key = storedKey(KeyProvider::deepSeek)) {
        QPointer<ServiceKeys> self(this);
        m_checks.fetchBalance(KeyProvider::deepSeek, *key, [self](const std::optional<BalanceInfo> &info) {
            if (self)
                self->setBalance(KeyProvider::deepSeek, info);
        });
    } else if (m_balances.contains(KeyProvider::deepSeek)) {
        setBalance(KeyProvider::deepSeek, std::nullopt);
    }
}

void ServiceKeys::checkSavedKeys()
{
    refreshBalances();
    // Providers that already have a status are skipped, so only stored keys that have not yet been
    // checked are asked about.
    for (KeyProvider provider : KeyProviders::all()) {
        if (m_keyStatus.contains(provider))
            continue;
        const std::optional<QString> key = storedKey(provider);
        if (!key)
            continue;
        setKeyStatus(provider, KeyStatus::checking());
        QPointer<ServiceKeys> self(this);
        // Unlike verifyKey, this answer is kept even if the key changed while the check ran.
        m_checks.checkKey(provider, *key, [self, provider](const KeyStatus &status) {
            if (self)
                self->setKeyStatus(provider, status);
        });
    }
}

bool ServiceKeys::saveDeepSeekKey(const QString &text)
{
    const bool stored = Keychain::set(text.trimmed(), Keychain::deepSeekAccount);
    // The flag comes from what the keyring reports after the write, which after a refused write is
    // the earlier key.
    setHasDeepSeekKey(Keychain::get(Keychain::deepSeekAccount).has_value());
    return stored;
}

void ServiceKeys::saveKey(KeyProvider provider, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (provider == KeyProvider::elevenLabs) {
        // Empty text removes the active ElevenLabs key rather than storing an empty one.
        if (trimmed.isEmpty())
            removeElevenLabsKey(m_elevenLabsKeys.active);
        else
            addElevenLabsKey(trimmed);
        return;
    }
    if (!saveDeepSeekKey(trimmed)) {
        setKeyStatus(KeyProvider::deepSeek, keyringRefused());
        return;
    }
    // An empty DeepSeek key clears its status and balance without asking the service.
    if (trimmed.isEmpty()) {
        removeKeyStatus(KeyProvider::deepSeek);
        setBalance(KeyProvider::deepSeek, std::nullopt);
        return;
    }
    verifyKey(KeyProvider::deepSeek, trimmed);
    QPointer<ServiceKeys> self(this);
    // The entry is the new key's answer, whatever it is: an unanswered query leaves no balance
    // of the key that was replaced.
    // A late answer for a key replaced meanwhile belongs to no key shown.
    m_checks.fetchBalance(KeyProvider::deepSeek, trimmed, [self, trimmed](const std::optional<BalanceInfo> &info) {
        if (self && self->storedKey(KeyProvider::deepSeek) == trimmed)
            self->setBalance(KeyProvider::deepSeek, info);
    });
}

std::optional<QString> ServiceKeys::storedKey(KeyProvider provider) const
{
    return Keychain::get(accountOf(provider));
}

std::optional<QString> ServiceKeys::maskedKey(KeyProvider provider) const
{
    const bool has = provider == KeyProvider::deepSeek ? m_hasDeepSeekKey : m_hasElevenLabsKey;
    if (!has)
        return std::nullopt;
    const std::optional<QString> key = storedKey(provider);
    if (!key)
        return std::nullopt;
    return mask(*key);
}

QString ServiceKeys::mask(const QString &key)
{
    // Graphemes, not QChars, so a key with an emoji or a combining mark is never cut inside a
    // character.
    const QList<QStringView> characters = Graphemes::split(key);
    const qsizetype n = characters.size();
    // A key with fewer than 11 graphemes shows only bullets, at least four: a 3-character key
    // gives four bullets, an 8-character key gives eight.
    if (n < 11)
        return QString(std::max<qsizetype>(n, 4), QChar(0x2022));
    QString out;
    // Longer keys show the first 3 and the last 4 graphemes around an ellipsis; a 20-character key
    // shows 8 symbols.
    for (qsizetype i = 0; i < 3; ++i)
        out += characters.at(i);
    out += QChar(0x2026);
    for (qsizetype i = n - 4; i < n; ++i)
        out += characters.at(i);
    return out;
}

bool ServiceKeys::switchElevenLabsKey(StopReason::Kind stop)
{
    // Only a refused key or a used-up quota leads to a switch.
    if (stop == StopReason::Kind::other)
        return false;
    ElevenLabsKeys value = m_elevenLabsKeys;
    if (!value.hasActive())
        return false;
    // The current key is marked before the next one is chosen, so next skips it; marks stay until
    // the key is chosen by hand or added again.
    m_exhaustedElevenLabs.insert(value.keys.at(value.active));
    const std::optional<int> next = value.next(m_exhaustedElevenLabs);
    if (!next)
        return false;
    value.active = *next;
    // Restarting on a key the keyring did not take would reuse the failed one.
    if (!storeElevenLabsKeys(value))
        return false;
    // verifyKey also asks for the new key's quota.
    verifyKey(KeyProvider::elevenLabs, value.keys.at(*next));
    return true;
}
