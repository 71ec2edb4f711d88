#pragma once

#include "platform/mediacontrols.h"

class AppDelegate;

// The desktop's media controls steering the program: what they are shown
// of the music and the show, and what each of their commands does. The
// music leads: the show follows it when both run, and stands alone when no
// music plays.
class MediaRemote : public platform::MediaCommands {
public:
    explicit MediaRemote(AppDelegate& app) : m_app(app) {}

    // What the controls are to show now.
    platform::MediaState state() const;
    // Shows it to the controls when it has changed since last told.
    void update();

    void play() override;
    void pause() override;
    void playPause() override;
    void stop() override;
    void next() override;
    void previous() override;
    void setVolume(double volume) override;
    std::int64_t positionUs() const override;

private:
    AppDelegate& m_app;
    platform::MediaState m_told;
    bool m_toldOnce = false;
};
