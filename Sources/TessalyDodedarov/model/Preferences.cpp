/*
 * Keeps the user's caption and panel choices in memory and mirrors each persisted one into
 * UserDefaults under a fixed key, with a change signal from every setter. load() must run first:
 * it reads the stored values, registers defaults for keys other readers take from the file, and
 * forces the display mode to both and English-only listening off, writing both back. Flags go
 * through storeFlag when persisted and setPanelFlag when they are panel state that is never
 * stored. Every appearance change, whether a customisation, a resize or a skin, ends in
 * setAppearance, which decides whether the look can be stored.
 */
#include "model/Preferences.h"

#include "common/UserDefaults.h"

#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const QString keepAwakeKey = QStringLiteral("keepAwake");
const QString appearanceKey = QStringLiteral("captionAppearance");
const QString diarizeKey = QStringLiteral("diarize");
const QString englishOnlyKey = QStringLiteral("listenEnglishOnly");
const QString displayModeKey = QStringLiteral("displayMode");
const QString hideKey = QStringLiteral("hideFromSharing");
const QString audioSourceKey = QStringLiteral("audioSource");
const QString autoPauseKey = QStringLiteral("autoPauseMinutes");
const QString proofreadKey = QStringLiteral("proofreadAfterMeeting");
const QString researchKey = QStringLiteral("researchEnabled");
const QString webSearchKey = QStringLiteral("researchWebSearch");
const QString browserPageKey = QStringLiteral("readBrowserPage");
const QString diagnosticsKey = QStringLiteral("diagnosticsEnabled");
const QString chatWebSearchKey = QStringLiteral("chatWebSearch");
const QString openRecordsKey = QStringLiteral("openRecordsAfterMeeting");

// A stored flag is taken; anything else, absent or of another type, counts as on.
bool flagOrOn(const QString &key)
{
    return UserDefaults::flag(key).value_or(true);
}

// All four components must be finite for a colour to be written as JSON; setAppearance uses this
// to choose between storing and removing the look.
bool finite(const RGBA &c)
{
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

} // namespace

Preferences::Preferences(QObject *parent)
    : QObject(parent)
{
}

const QList<int> &Preferences::autoPauseChoices()
{
    static const QList<int> choices {5, 10, 20, 30, 60, 0};
    return choices;
}

void Preferences::load()
{
    // The stored choices with no registered default; a flag that is absent or unreadable is on.
    m_captionParts = CaptionParts::load();
    // A missing or unrecognised audio source string falls back to system.
    m_audioSource = audioSourceFromString(UserDefaults::text(audioSourceKey).value_or(QString()))
                        .value_or(AudioSource::system);
    m_researchEnabled = flagOrOn(researchKey);
    m_researchWebSearch = flagOrOn(webSearchKey);
    m_readBrowserPage = flagOrOn(browserPageKey);
    m_diagnosticsEnabled = flagOrOn(diagnosticsKey);
    m_chatWebSearch = flagOrOn(chatWebSearchKey);
    m_openRecordsAfterMeeting = flagOrOn(openRecordsKey);

    // Defaults for the settings that other readers take from the file themselves (the engine
    // reads the speaker setting when it connects), registered before any of them can run.
    UserDefaults::registerDefaults({
        {QStringLiteral("fontSize"), 26.0},
        {hideKey, true},
        {QStringLiteral("expandedHeight"), 340.0},
        {diarizeKey, true},
        {proofreadKey, true},
        {autoPauseKey, 10},
        {QStringLiteral("interpreterMode"), true},
        {keepAwakeKey, true},
    });

    // The rest of the stored choices.
    m_keepAwake = UserDefaults::flag(keepAwakeKey).value_or(true);
    m_appearance = loadAppearance();
    // A stored value outside int range is clamped, so 5000000000 becomes INT_MAX; it is not
    // checked against autoPauseChoices.
    const qint64 minutes = UserDefaults::integer(autoPauseKey).value_or(10);
    m_autoPauseMinutes = int(std::clamp<qint64>(minutes, INT_MIN, INT_MAX));
    m_proofreadAfterMeeting = UserDefaults::flag(proofreadKey).value_or(true);

    // Every launch listens to every language and shows both.
    m_mode = DisplayMode::both;
    // The forced values are written back, so anything reading the file sees both and English-only
    // off as well.
    UserDefaults::setText(displayModeKey, DisplayModes::toString(DisplayMode::both));
    m_hideFromSharing = UserDefaults::flag(hideKey).value_or(true);
    m_diarize = UserDefaults::flag(diarizeKey).value_or(true);
    m_listenEnglishOnly = false;
    UserDefaults::setFlag(englishOnlyKey, false);
}

// Uses the stored JSON look if it parses, dropping a skin id CaptionSkin does not know; otherwise
// builds the fallback look from the separate fontSize and captionOpacity keys.
CaptionAppearance Preferences::loadAppearance()
{
    if (const std::optional<QJsonObject> stored = UserDefaults::json(appearanceKey)) {
        if (std::optional<CaptionAppearance> look = CaptionAppearance::fromJson(*stored)) {
            if (look->skin && !CaptionSkin::named(look->skin))
                look->skin.reset();
            return *look;
        }
    }
    CaptionAppearance look;
    const double size = UserDefaults::real(QStringLiteral("fontSize")).value_or(26.0);
    look.chineseSize = std::clamp(size, CaptionAppearance::minSize, CaptionAppearance::maxSize);
    // The English size follows the Chinese one: 26 gives round(16.9) = 17, then it is clamped to
    // the allowed range.
    look.englishSize = std::clamp(std::round(0.65 * look.chineseSize), CaptionAppearance::minSize,
                                  CaptionAppearance::maxSize);
    look.chineseFont = QString();
    look.englishFont = QStringLiteral("Avenir Next");
    look.chineseColor = {0.92, 0.96, 1.0, 1.0};
    look.englishColor = {0.35, 0.85, 0.95, 1.0};
    look.background = {0.04, 0.10, 0.22, 0.90};
    look.outline = false;
    look.skin = QStringLiteral("tech");
    if (const std::optional<double> opacity = UserDefaults::real(QStringLiteral("captionOpacity"))) {
        // An opacity is a colour component: a hand-edited 5 is fully opaque, not 5.
        look.background.a = std::clamp(*opacity, 0.0, 1.0);
        // Any stored opacity more than 0.01 from 0.78 also drops the skin id, so the look no
        // longer carries the tech label.
        if (std::abs(*opacity - 0.78) > 0.01)
            look.skin.reset();
    }
    return look;
}

// Stores and emits on every call, even when the value is unchanged.
void Preferences::storeFlag(bool &field, bool on, const QString &key, void (Preferences::*signal)())
{
    field = on;
    UserDefaults::setFlag(key, on);
    emit(this->*signal)();
}

// Panel state is kept in memory only and never written to UserDefaults.
void Preferences::setPanelFlag(bool &field, bool on, void (Preferences::*signal)())
{
    field = on;
    emit(this->*signal)();
}

void Preferences::setKeepAwake(bool on)
{
    storeFlag(m_keepAwake, on, keepAwakeKey, &Preferences::keepAwakeChanged);
}

// An equal look is a no-op. A look with a non-finite size or colour component is still used in
// memory, but the stored key is removed so the next launch falls back.
void Preferences::setAppearance(const CaptionAppearance &look)
{
    if (look == m_appearance)
        return;
    const double oldSize = m_appearance.chineseSize;
    m_appearance = look;
    const bool encodable = std::isfinite(look.chineseSize) && std::isfinite(look.englishSize)
        && finite(look.chineseColor) && finite(look.englishColor) && finite(look.background);
    if (encodable)
        UserDefaults::setJson(appearanceKey, look.toJson());
    else
        UserDefaults::remove(appearanceKey);
    emit appearanceChanged();
    // chineseSizeChanged fires only when the Chinese size itself differs, and after
    // appearanceChanged.
    if (look.chineseSize != oldSize)
        emit chineseSizeChanged();
}

// Applies the change to a copy and drops the skin id unless colours, fonts and outline all came
// out the same, so a size-only change keeps the preset label while any visual edit makes the look
// custom.
void Preferences::customize(const std::function<void(CaptionAppearance &)> &change)
{
    CaptionAppearance copy = m_appearance;
    change(copy);
    copy.skin.reset();
    const CaptionAppearance &now = m_appearance;
    if (copy.chineseColor == now.chineseColor && copy.englishColor == now.englishColor
        && copy.background == now.background && copy.chineseFont == now.chineseFont
        && copy.englishFont == now.englishFont && copy.outline == now.outline)
        copy.skin = now.skin;
    setAppearance(copy);
}

void Preferences::adjustFontSize(double delta)
{
    // The preset id is carried over: resizing a preset look keeps its label.
    const CaptionAppearance next = m_appearance.scaled(delta);
    // If scaling leaves the look unchanged, nothing is stored or emitted.
    if (next == m_appearance)
        return;
    setAppearance(next);
}

void Preferences::applySkin(const CaptionSkin &skin)
{
    // The skin supplies colours, fonts and outline while the current sizes are kept.
    CaptionAppearance look = skin.appearance;
    look.chineseSize = m_appearance.chineseSize;
    look.englishSize = m_appearance.englishSize;
    look.skin = skin.id;
    setAppearance(look);
}

void Preferences::setDiarize(bool on)
{
    storeFlag(m_diarize, on, diarizeKey, &Preferences::diarizeChanged);
}

void Preferences::setCaptionParts(const CaptionParts &parts)
{
    m_captionParts = parts;
    emit captionPartsChanged();
    // One language always stays: with both off, Chinese comes back on.
    if (!m_captionParts.chinese && !m_captionParts.english) {
        CaptionParts withChinese = m_captionParts;
        withChinese.chinese = true;
        setCaptionParts(withChinese);
    }
    CaptionParts::save(m_captionParts);
}

void Preferences::setAudioSource(AudioSource source)
{
    const AudioSource old = m_audioSource;
    m_audioSource = source;
    UserDefaults::setText(audioSourceKey, audioSourceToString(source));
    emit audioSourceChanged();
    // audioSourceChanged fires on every call; audioSourceSwitched only when the source actually
    // differs.
    if (source != old)
        emit audioSourceSwitched();
}

void Preferences::setAutoPauseMinutes(int minutes)
{
    // The value is stored as given, with no check against autoPauseChoices.
    m_autoPauseMinutes = minutes;
    UserDefaults::setInteger(autoPauseKey, minutes);
    emit autoPauseMinutesChanged();
}

void Preferences::setProofreadAfterMeeting(bool on)
{
    storeFlag(m_proofreadAfterMeeting, on, proofreadKey, &Preferences::proofreadAfterMeetingChanged);
}

void Preferences::setResearchEnabled(bool on)
{
    storeFlag(m_researchEnabled, on, researchKey, &Preferences::researchEnabledChanged);
}

void Preferences::setResearchWebSearch(bool on)
{
    storeFlag(m_researchWebSearch, on, webSearchKey, &Preferences::researchWebSearchChanged);
}

void Preferences::setReadBrowserPage(bool on)
{
    storeFlag(m_readBrowserPage, on, browserPageKey, &Preferences::readBrowserPageChanged);
}

void Preferences::setDiagnosticsEnabled(bool on)
{
    storeFlag(m_diagnosticsEnabled, on, diagnosticsKey, &Preferences::diagnosticsEnabledChanged);
}

void Preferences::setChatWebSearch(bool on)
{
    storeFlag(m_chatWebSearch, on, chatWebSearchKey, &Preferences::chatWebSearchChanged);
}

void Preferences::setOpenRecordsAfterMeeting(bool on)
{
    storeFlag(m_openRecordsAfterMeeting, on, openRecordsKey, &Preferences::openRecordsAfterMeetingChanged);
}

void Preferences::setPanelVisible(bool on)
{
    setPanelFlag(m_panelVisible, on, &Preferences::panelVisibleChanged);
}

void Preferences::setMaximized(bool on)
{
    setPanelFlag(m_maximized, on, &Preferences::maximizedChanged);
}

void Preferences::setHovering(bool on)
{
    setPanelFlag(m_hovering, on, &Preferences::hoveringChanged);
}
