#pragma once

#include "captions/CaptionAppearance.h"
#include "captions/CaptionParts.h"
#include "model/DisplayMode.h"
#include "speech/AudioSource.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// The user's stored settings, as the settings window, the caption panel and the tray menu see
// them, and the caption panel's flags, which are never stored. `load()` reads the settings once
// at start-up; every setter then stores the value, writes its key and notifies, in that order, so
// a reader of the key (the engine reads the speaker setting itself when it reconnects) finds the
// new value by the time anyone hears of the change.
//
// Three values are fixed at launch and have no setter: every launch shows both languages,
// listens to every language and opens the caption panel unfolded, and no window offers a
// switch for any of them. Their readers take them as they are; the caption flow and the
// history view take the caption mode as an input, and the engine reads the English-only key
// itself at every connection.
//
// The meeting model owns the one instance and does what a change means for the meeting (keep
// the machine awake, reconnect the engine, move the capture, lay the rows out again); this object
// only stores and notifies. Main thread only.
class Preferences final : public QObject {
    Q_OBJECT

public:
    // Stored in the user defaults.
    Q_PROPERTY(bool keepAwake READ keepAwake WRITE setKeepAwake NOTIFY keepAwakeChanged)
    Q_PROPERTY(CaptionAppearance appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool diarize READ diarize WRITE setDiarize NOTIFY diarizeChanged)
    // Fixed at launch (above).
    Q_PROPERTY(bool listenEnglishOnly READ listenEnglishOnly CONSTANT)
    Q_PROPERTY(CaptionParts captionParts READ captionParts WRITE setCaptionParts NOTIFY captionPartsChanged)
    Q_PROPERTY(DisplayMode mode READ mode CONSTANT)
    // Read once at start-up: no window changes it (the caption panel cannot keep itself out of
    // screen captures here, and the settings show the switch disabled).
    Q_PROPERTY(bool hideFromSharing READ hideFromSharing CONSTANT)
    Q_PROPERTY(AudioSource audioSource READ audioSource WRITE setAudioSource NOTIFY audioSourceChanged)
    Q_PROPERTY(int autoPauseMinutes READ autoPauseMinutes WRITE setAutoPauseMinutes NOTIFY autoPauseMinutesChanged)
    Q_PROPERTY(bool proofreadAfterMeeting READ proofreadAfterMeeting WRITE setProofreadAfterMeeting NOTIFY proofreadAfterMeetingChanged)
    Q_PROPERTY(bool researchEnabled READ researchEnabled WRITE setResearchEnabled NOTIFY researchEnabledChanged)
    Q_PROPERTY(bool researchWebSearch READ researchWebSearch WRITE setResearchWebSearch NOTIFY researchWebSearchChanged)
    Q_PROPERTY(bool readBrowserPage READ readBrowserPage WRITE setReadBrowserPage NOTIFY readBrowserPageChanged)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled WRITE setDiagnosticsEnabled NOTIFY diagnosticsEnabledChanged)
    Q_PROPERTY(bool chatWebSearch READ chatWebSearch WRITE setChatWebSearch NOTIFY chatWebSearchChanged)
    Q_PROPERTY(bool openRecordsAfterMeeting READ openRecordsAfterMeeting WRITE setOpenRecordsAfterMeeting NOTIFY openRecordsAfterMeetingChanged)

    // Caption panel flags, never stored.
    Q_PROPERTY(bool panelVisible READ panelVisible WRITE setPanelVisible NOTIFY panelVisibleChanged)
    Q_PROPERTY(bool maximized READ maximized WRITE setMaximized NOTIFY maximizedChanged)
    // Fixed at launch (above).
    Q_PROPERTY(bool expanded READ expanded CONSTANT)
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY hoveringChanged)

    explicit Preferences(QObject *parent = nullptr);

    // Reads the stored settings without running a setter (a setter would write each value
    // straight back), registers the defaults of the keys other readers take from the file
    // themselves, and writes what every launch starts with.
    void load();

    static const QList<int> &autoPauseChoices();

    bool keepAwake() const { return m_keepAwake; }
    void setKeepAwake(bool on);
    const CaptionAppearance &appearance() const { return m_appearance; }
    void setAppearance(const CaptionAppearance &look);
    // Edits a copy of the look; a change of colour, opacity, font or outline makes it custom.
    void customize(const std::function<void(CaptionAppearance &)> &change);
    // A preset's look with the current sizes.
    void applySkin(const CaptionSkin &skin);
    // One step of the caption size, the preset kept.
    void adjustFontSize(double delta);
    bool diarize() const { return m_diarize; }
    void setDiarize(bool on);
    // Every launch listens to every language and shows both.
    bool listenEnglishOnly() const { return m_listenEnglishOnly; }
    DisplayMode mode() const { return m_mode; }
    const CaptionParts &captionParts() const { return m_captionParts; }
    void setCaptionParts(const CaptionParts &parts);
    bool hideFromSharing() const { return m_hideFromSharing; }
    AudioSource audioSource() const { return m_audioSource; }
    void setAudioSource(AudioSource source);
    int autoPauseMinutes() const { return m_autoPauseMinutes; }
    void setAutoPauseMinutes(int minutes);
    bool proofreadAfterMeeting() const { return m_proofreadAfterMeeting; }
    void setProofreadAfterMeeting(bool on);
    bool researchEnabled() const { return m_researchEnabled; }
    void setResearchEnabled(bool on);
    bool researchWebSearch() const { return m_researchWebSearch; }
    void setResearchWebSearch(bool on);
    bool readBrowserPage() const { return m_readBrowserPage; }
    void setReadBrowserPage(bool on);
    bool diagnosticsEnabled() const { return m_diagnosticsEnabled; }
    void setDiagnosticsEnabled(bool on);
    bool chatWebSearch() const { return m_chatWebSearch; }
    void setChatWebSearch(bool on);
    bool openRecordsAfterMeeting() const { return m_openRecordsAfterMeeting; }
    void setOpenRecordsAfterMeeting(bool on);

    bool panelVisible() const { return m_panelVisible; }
    void setPanelVisible(bool on);
    bool maximized() const { return m_maximized; }
    void setMaximized(bool on);
    // The panel opens unfolded, and nothing folds it.
    bool expanded() const { return m_expanded; }
    bool hovering() const { return m_hovering; }
    void setHovering(bool on);

signals:
    void keepAwakeChanged();
    void appearanceChanged();
    // After appearanceChanged, when the look's Chinese size is another: the rows break anew.
    void chineseSizeChanged();
    void diarizeChanged();
    void captionPartsChanged();
    void audioSourceChanged();
    // After audioSourceChanged, when the source is another than before: the capture follows.
    void audioSourceSwitched();
    void autoPauseMinutesChanged();
    void proofreadAfterMeetingChanged();
    void researchEnabledChanged();
    void researchWebSearchChanged();
    void readBrowserPageChanged();
    void diagnosticsEnabledChanged();
    void chatWebSearchChanged();
    void openRecordsAfterMeetingChanged();

    void panelVisibleChanged();
    void maximizedChanged();
    void hoveringChanged();

private:
    static CaptionAppearance loadAppearance();
    // Stores a flag, writes its key, then notifies (every write notifies, changed or not).
    void storeFlag(bool &field, bool on, const QString &key, void (Preferences::*signal)());
    // Stores a flag that is never written, and notifies.
    void setPanelFlag(bool &field, bool on, void (Preferences::*signal)());

    bool m_keepAwake = true;
    CaptionAppearance m_appearance;
    bool m_diarize = true;
    bool m_listenEnglishOnly = false;
    CaptionParts m_captionParts;
    DisplayMode m_mode = DisplayMode::both;
    bool m_hideFromSharing = true;
    AudioSource m_audioSource = AudioSource::system;
    int m_autoPauseMinutes = 10;
    bool m_proofreadAfterMeeting = true;
    bool m_researchEnabled = true;
    bool m_researchWebSearch = true;
    bool m_readBrowserPage = true;
    bool m_diagnosticsEnabled = true;
    bool m_chatWebSearch = true;
    bool m_openRecordsAfterMeeting = true;

    bool m_panelVisible = true;
    bool m_maximized = false;
    bool m_expanded = true;
    bool m_hovering = false;
};

Q_DECLARE_METATYPE(CaptionAppearance)
Q_DECLARE_METATYPE(CaptionParts)
