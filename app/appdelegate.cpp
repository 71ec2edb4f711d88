#include "app/appdelegate.h"

void AppDelegate::SelectImage(platform::Control* /*sender*/) {}
void AppDelegate::SelectMusic(platform::Control* /*sender*/) {}
void AppDelegate::PlayAll(platform::Control* /*sender*/) {}
void AppDelegate::onCheckShuffleImg(platform::Control* /*sender*/) {}
void AppDelegate::onCheckShuffleMusic(platform::Control* /*sender*/) {}
void AppDelegate::applicationDidFinishLaunching() {}
void AppDelegate::applicationWillTerminate() {}
void AppDelegate::connectOutlet(std::string_view /*name*/, platform::View* /*view*/) {}
void AppDelegate::connectOutlet(std::string_view /*name*/, platform::Checkbox* /*checkbox*/) {}
void AppDelegate::connectOutlet(std::string_view /*name*/, platform::Window* /*window*/) {}
void AppDelegate::performAction(std::string_view /*action*/, platform::Control* /*sender*/) {}
