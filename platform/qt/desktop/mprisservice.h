#pragma once

// The desktop's media controls over MPRIS 2 on the session bus.

#include "platform/mediacontrols.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>

namespace platform::qt {

// The player as the desktop sees it: org.mpris.MediaPlayer2.foldershow
// (org.mpris.MediaPlayer2.foldershow.instance<pid> when another process of
// the program holds that name), at /org/mpris/MediaPlayer2, with both of
// MPRIS's two interfaces. QDBusAbstractAdaptor tells no one of a
// property that changed, so each change is sent as PropertiesChanged here,
// gathered over one pass of the event loop. Where the session has no bus,
// one line on standard error says so and nothing else is done.
class MprisService : public QObject, public MediaControls {
    Q_OBJECT

public:
    // raise brings the main window up; quit quits as the Quit command does.
    MprisService(std::function<void()> raise, std::function<void()> quit);
    ~MprisService() override;
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    void start(MediaCommands& commands) override;
    void publish(const MediaState& state) override;
    void stop() override;

    // The name taken on the bus; empty when none.
    QString busName() const { return m_busName; }

    // For the adaptors.
    const MediaState& state() const { return m_state; }
    MediaCommands* commands() const { return m_commands; }
    void raise() const { m_raise(); }
    void quit() const { m_quit(); }
    static QVariantMap metadataOf(const MediaState& state);

private:
    // Takes the object and the name on the session bus.
    void offer();
    void changed(const char* interface, const char* property, const QVariant& value);
    void sendChanges();

    std::function<void()> m_raise;
    std::function<void()> m_quit;
    MediaCommands* m_commands = nullptr;
    MediaState m_state;
    QString m_busName;
    bool m_registered = false;
    bool m_sendQueued = false;
    std::map<QString, QVariantMap> m_changes;
};

} // namespace platform::qt
