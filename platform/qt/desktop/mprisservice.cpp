// MPRIS 2: the player's two interfaces on the session bus, and the changes
// of their properties told as they happen.

#include "platform/qt/desktop/mprisservice.h"

#include "platform/qt/ui/afterfirstpaint.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace platform::qt {

namespace {

// Both adaptors are exported under this one path, and sendChanges() names it as the sender of each
// signal, so the two uses must stay the same.
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kName = QStringLiteral("org.mpris.MediaPlayer2.foldershow");
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
// Must equal the D-Bus Interface string in MprisPlayer's Q_CLASSINFO: a client matches a change to
// a property by interface name as well as by property name.
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

QString text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// The words are the ones MPRIS defines. Without a default case the compiler can warn of an
// enumerator left out, and a value outside the enum still ends as Stopped.
QString statusText(PlaybackStatus status) {
    switch (status) {
    case PlaybackStatus::Playing:
        return QStringLiteral("Playing");
    case PlaybackStatus::Paused:
        return QStringLiteral("Paused");
    case PlaybackStatus::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

} // namespace

// org.mpris.MediaPlayer2: who the player is.
class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    // The adaptor is a child of the service, which deletes it, so the reference it keeps needs no
    // ownership of its own.
    MprisRoot(QObject* object, const MprisService& service)
        : QDBusAbstractAdaptor(object), m_service(service) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("foldershow"); }
    QString desktopEntry() const { return QStringLiteral("foldershow"); }
    // It opens no URI: it plays folders.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {QStringLiteral("audio/mpeg")}; }

    // Exported as the interface's methods, as an adaptor's slots are.
    Q_SLOT void Raise() { m_service.raise(); }
    Q_SLOT void Quit() { m_service.quit(); }

private:
    const MprisService& m_service;
};

// org.mpris.MediaPlayer2.Player: the music, or the show without it.
class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    MprisPlayer(QObject* object, const MprisService& service)
        : QDBusAbstractAdaptor(object), m_service(service) {}

    // Read from the state last given to publish(), so a client's read never calls into the player.
    QString playbackStatus() const { return statusText(m_service.state().status); }
    // Also read as MinimumRate and MaximumRate, which makes the offered range the single value
    // 1.0.
    double rate() const { return 1.0; }
    // Only 1 is offered, so any other rate is not taken.
    void setRate(double /*rate*/) {}
    QVariantMap metadata() const { return MprisService::metadataOf(m_service.state()); }
    double volume() const { return m_service.state().volume; }
    // The value goes on as received and is not stored here: Volume reads back the old number until
    // a publish() brings the new one.
    void setVolume(double volume) {
        if (MediaCommands* commands = m_service.commands()) {
            commands->setVolume(volume);
        }
    }
    // Asked of the player at each read, unlike the other properties, because the position moves
    // all the time and publish() sends no change for it. It reads 0 before start() and after
    // stop().
    qlonglong position() const {
        MediaCommands* commands = m_service.commands();
        return commands ? commands->positionUs() : 0;
    }
    bool canGoNext() const { return m_service.state().canGoNext; }
    bool canGoPrevious() const { return m_service.state().canGoPrevious; }
    bool canPlay() const { return m_service.state().canPlay; }
    bool canPause() const { return m_service.state().canPause; }
    // A track cannot be moved within: the sound back end plays on.
    bool canSeek() const { return false; }
    bool canControl() const { return true; }

    Q_SLOT void Next() { command(&MediaCommands::next); }
    Q_SLOT void Previous() { command(&MediaCommands::previous); }
    Q_SLOT void Pause() { command(&MediaCommands::pause); }
    Q_SLOT void PlayPause() { command(&MediaCommands::playPause); }
    Q_SLOT void Stop() { command(&MediaCommands::stop); }
    Q_SLOT void Play() { command(&MediaCommands::play); }
    // CanSeek is false: as MPRIS asks, these do nothing.
    Q_SLOT void Seek(qlonglong /*offset*/) {}
    Q_SLOT void SetPosition(const QDBusObjectPath& /*track*/, qlonglong /*position*/) {}
    Q_SLOT void OpenUri(const QString& /*uri*/, const QDBusMessage& message) {
        // Keeps QtDBus from sending its own empty reply when the slot returns, so the caller gets
        // just the error below.
        message.setDelayedReply(true);
        QDBusConnection::sessionBus().send(message.createErrorReply(
            QDBusError::NotSupported, QStringLiteral("foldershow opens no URIs")));
    }

    // moc writes its body, with names of its own.
    // NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
    Q_SIGNAL void Seeked(qlonglong position);

private:
    // Shared by the slots that take no arguments. The pointer is null before start() and after
    // stop(), and a command that arrives then is dropped.
    void command(void (MediaCommands::*what)()) {
        if (MediaCommands* commands = m_service.commands()) {
            (commands->*what)();
        }
    }

    const MprisService& m_service;
};

// Both functions must be callable: raise() and quit() invoke them without a check, and an empty
// std::function throws when called.
MprisService::MprisService(std::function<void()> raise, std::function<void()> quit)
    : m_raise(std::move(raise)), m_quit(std::move(quit)) {}

// Takes the name and the object off the bus while the members that the adaptors read are still
// alive.
MprisService::~MprisService() {
    stop();
}

// Used both for reads of Metadata and for its change signal, so the two give the same map for the
// same state.
QVariantMap MprisService::metadataOf(const MediaState& state) {
    QVariantMap out;
    if (state.trackId.empty()) {
        // The id has to travel as a D-Bus object path, not as a string, hence the wrapping. With
        // no track this is the sole entry, whatever the other fields hold.
        out.insert(QStringLiteral("mpris:trackid"),
                   QVariant::fromValue(QDBusObjectPath(
                       QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
        return out;
    }
    // trackId must already be a valid D-Bus object path, such as /a/track/3; it is not converted
    // here.
    out.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(text(state.trackId))));
    // An unknown length, zero or less, is left out instead of being told as 0. The cast fixes the
    // D-Bus type at 64 signed bits.
    if (state.lengthUs > 0) {
        out.insert(QStringLiteral("mpris:length"), QVariant::fromValue(qlonglong(state.lengthUs)));
    }
    out.insert(QStringLiteral("xesam:title"), text(state.title));
    // Sent as a list even for a single artist, since MPRIS gives this key the type of a string
    // array.
    if (!state.artists.empty()) {
        QStringList artists;
        for (const std::string& artist : state.artists) {
            artists.append(text(artist));
        }
        out.insert(QStringLiteral("xesam:artist"), artists);
    }
    if (!state.album.empty()) {
        out.insert(QStringLiteral("xesam:album"), text(state.album));
    }
    return out;
}

void MprisService::start(MediaCommands& commands) {
    // Not owned: the commands object must outlive its use here, which ends with stop().
    m_commands = &commands;
    // The bus is connected to once the window is up: its round trips do not
    // hold the window back.
    afterFirstPaint([self = QPointer<MprisService>(this)] {
        // The service may have been deleted before the first paint, or stopped; in either case
        // nothing is put on the bus.
        if (self && self->m_commands != nullptr) {
            self->offer();
        }
    });
}

void MprisService::offer() {
    // A second start() queues a second call of this; once the object is registered, that call has
    // nothing left to do.
    if (m_registered) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("foldershow: no session bus: the desktop's media controls are not offered\n",
                   stderr);
        std::fflush(stderr);
        return;
    }
    // No pointers are kept: as children of this object the adaptors are found by ExportAdaptors
    // and deleted along with it.
    new MprisRoot(this, *this);
    new MprisPlayer(this, *this);
    // The object first: a desktop that sees the name appear asks it at once.
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        return;
    }
    // Set before any name is tried, because from here on the object is exported and stop() must
    // take it back even if no name was obtained.
    m_registered = true;
    if (bus.registerService(kName)) {
        m_busName = kName;
    } else {
        // The name is held by another process, so the process id sets this one apart: pid 4321
        // gives org.mpris.MediaPlayer2.foldershow.instance4321. If that fails too, m_busName stays
        // empty.
        const QString own = kName + QStringLiteral(".instance") + QString::number(::getpid());
        if (bus.registerService(own)) {
            m_busName = own;
        }
    }
}

void MprisService::stop() {
    // Cleared even when nothing is registered, so that a start() still waiting for the first paint
    // finds null and gives up.
    m_commands = nullptr;
    if (!m_registered) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The reverse of offer(): the name goes before the object, so no client finds the name with
    // nothing behind it.
    if (!m_busName.isEmpty()) {
        bus.unregisterService(m_busName);
        m_busName.clear();
    }
    bus.unregisterObject(kObjectPath);
    m_registered = false;
}

void MprisService::publish(const MediaState& state) {
    // The old state is copied first, and the new one stored before any change is noted, so a
    // client that reads a property on hearing the signal gets the new value. It is stored with no
    // bus as well, ready for reads after offer().
    const MediaState before = m_state;
    m_state = state;
    if (before.status != state.status) {
        changed(kPlayerInterface, "PlaybackStatus", statusText(state.status));
    }
    // Metadata is one property on the bus, so a change to any part of it sends the whole map
    // again.
    if (before.trackId != state.trackId || before.title != state.title ||
        before.artists != state.artists || before.album != state.album ||
        before.lengthUs != state.lengthUs) {
        changed(kPlayerInterface, "Metadata", metadataOf(state));
    }
    if (before.volume != state.volume) {
        changed(kPlayerInterface, "Volume", state.volume);
    }
    // Each name must match the Q_PROPERTY in MprisPlayer that reads the same field.
    const std::pair<const char*, bool MediaState::*> flags[] = {
        {"CanPlay", &MediaState::canPlay},
        {"CanPause", &MediaState::canPause},
        {"CanGoNext", &MediaState::canGoNext},
        {"CanGoPrevious", &MediaState::canGoPrevious},
    };
    for (const auto& [name, flag] : flags) {
        if (before.*flag != state.*flag) {
            changed(kPlayerInterface, name, state.*flag);
        }
    }
}

void MprisService::changed(const char* interface, const char* property, const QVariant& value) {
    // Nothing is lost by dropping the change: m_state already holds the value, and clients read it
    // from there once the object is up.
    if (!m_registered) {
        return;
    }
    // A later value replaces an earlier one of the same pass: Playing followed by Paused is sent
    // as Paused alone.
    m_changes[QString::fromLatin1(interface)].insert(QString::fromLatin1(property), value);
    // The first change of a batch starts the timer; those that follow before it fires just join
    // the map.
    if (!m_sendQueued) {
        m_sendQueued = true;
        QTimer::singleShot(0, this, [this] { sendChanges(); });
    }
}

void MprisService::sendChanges() {
    m_sendQueued = false;
    // stop() may have come between the queuing and this call; the gathered changes are then thrown
    // away.
    if (!m_registered) {
        m_changes.clear();
        return;
    }
    for (const auto& [interface, properties] : m_changes) {
        QDBusMessage signal = QDBusMessage::createSignal(
            kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"));
        // The arguments PropertiesChanged requires, in order: the interface, the changed
        // properties with their values, and the names of those changed without a value. The last
        // is empty, as every value is sent along.
        signal << interface << properties << QStringList();
        QDBusConnection::sessionBus().send(signal);
    }
    m_changes.clear();
}

} // namespace platform::qt

#include "mprisservice.moc"
