// No display, or one that does not answer: one line and a plain failure.

#include "platform/qt/desktop/displaycheck.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>
#include <unistd.h>
#include <vector>

namespace platform::qt {

namespace {

std::string environment(const char* name) {
    return qEnvironmentVariable(name).toStdString();
}

// A message copied out of Qt's handler call: the context there only points to its category, so the
// text has to be owned to be replayed later.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

// A Qt message handler is a plain function with no place for an object of its own, so the guard
// shares its state with holdMessage through these globals.
QtMessageHandler g_previous = nullptr;
std::vector<HeldMessage>* g_held = nullptr;

void failedToStart() {
    std::string tried;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const std::string value = environment(name);
        if (!value.empty()) {
            tried += (tried.empty() ? "" : ", ") + std::string(name) + "=" + value;
        }
    }
    const std::string line = "foldershow: cannot connect to the display (" + tried +
                             "); start foldershow from a running desktop session, or set DISPLAY "
                             "or WAYLAND_DISPLAY to a display that is running\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    // Qt would abort (and dump core) when this returns; nothing of the
    // half-started application is worth running down.
    ::_exit(kNoDisplayStatus);
}

// Stands in as Qt's handler while the guard holds. A fatal message ends the process in
// failedToStart; the rest are kept for release().
void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        failedToStart();
    }
    if (g_held) {
        g_held->push_back({type, context.category ? context.category : "", text});
    }
}

} // namespace

// Checks only that a display is named, not that it answers, which DisplayFailureGuard covers.
// QT_QPA_PLATFORM counts as well, since it may choose a platform that needs neither variable.
std::string missingDisplay() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return {};
    }
    return "foldershow: no display to show on: neither DISPLAY nor WAYLAND_DISPLAY is set; start "
           "foldershow from a desktop session, or set DISPLAY or WAYLAND_DISPLAY\n";
}

DisplayFailureGuard::DisplayFailureGuard() : m_held(true) {
    // The list exists before the handler is installed, so that the first message already has a
    // place.
    g_held = new std::vector<HeldMessage>;
    g_previous = qInstallMessageHandler(holdMessage);
}

DisplayFailureGuard::~DisplayFailureGuard() {
    release();
}

// Does its work once: after the explicit call in applicationMain, the destructor's call returns at
// once.
void DisplayFailureGuard::release() {
    if (!m_held) {
        return;
    }
    m_held = false;
    // The earlier handler comes back before the replay, or the replayed messages would be sent to
    // holdMessage again.
    qInstallMessageHandler(g_previous);
    std::vector<HeldMessage>* held = g_held;
    g_held = nullptr;
    for (const HeldMessage& message : *held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        if (g_previous) {
            g_previous(message.type, context, message.text);
        } else {
            qt_message_output(message.type, context, message.text);
        }
    }
    delete held;
}

} // namespace platform::qt
