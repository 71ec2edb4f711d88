#include "slideshow/imagepain.h"

ImagePain::ImagePain(const platform::Rect& frame) : View(frame) {}

std::unique_ptr<ImagePain> ImagePain::initWithFrame(const platform::Rect& frame) {
    return std::make_unique<ImagePain>(frame);
}

bool ImagePain::set1stImage(const std::vector<std::string>& /*folderURLs*/, bool /*shuffle*/) {
    return true;
}
void ImagePain::updateImage(platform::Timer& /*timer*/) {}
bool ImagePain::setImage() { return false; }
void ImagePain::drawRect(platform::GraphicsContext& /*context*/, const platform::Rect& /*dirtyRect*/) {}
void ImagePain::mouseDown(const platform::MouseEvent& /*event*/) {}
void ImagePain::mouseUp(const platform::MouseEvent& /*event*/) {}
void ImagePain::mouseDragged(const platform::MouseEvent& /*event*/) {}
void ImagePain::keyDown(const platform::KeyEvent& /*event*/) {}
bool ImagePain::acceptsFirstResponder() { return true; }
bool ImagePain::becomeFirstResponder() { return true; }
