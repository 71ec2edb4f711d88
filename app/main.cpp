/*
 * Starts the program: it hands the platform two factories, one for the slide view, one for the
 * controller, and returns its exit code.
 */
#include "app/appdelegate.h"
#include "platform/application.h"
#include "slideshow/imagepain.h"

int main(int argc, char** argv) {
    platform::ApplicationParts parts;
    parts.makeView = [](std::string_view /*outlet*/, const platform::Rect& frame) {
        return std::unique_ptr<platform::View>(ImagePain::initWithFrame(frame));
    };
    parts.makeDelegate = [] { return std::make_unique<AppDelegate>(); };
    return platform::applicationMain(argc, argv, parts);
}
