/*
 * Holds the process's one set of service pointers and replaces it whole. services() returns a
 * reference to the stored set itself, so a later install shows through references already taken.
 */
#include "platform/services.h"

#include "platform/nullservices.h"

namespace platform {

namespace {

Services& current() {
    // Starts as the null objects on first use, so services() works before any install.
    static Services installed = nullServices();
    return installed;
}

template <typename Service> void fill(Service*& slot, Service* null) {
    if (!slot) {
        slot = null;
    }
}

} // namespace

const Services& services() {
    return current();
}

Services installServices(const Services& next) {
    const Services& nulls = nullServices();
    Services complete = next;
    fill(complete.log, nulls.log);
    fill(complete.random, nulls.random);
    fill(complete.files, nulls.files);
    fill(complete.timers, nulls.timers);
    fill(complete.pointer, nulls.pointer);
    fill(complete.screenSaver, nulls.screenSaver);
    fill(complete.choosers, nulls.choosers);
    fill(complete.audio, nulls.audio);
    fill(complete.images, nulls.images);
    fill(complete.settings, nulls.settings);
    fill(complete.background, nulls.background);
    fill(complete.dates, nulls.dates);
    fill(complete.media, nulls.media);
    fill(complete.showOptions, nulls.showOptions);
    // Copied before the assignment overwrites it; passing the copy back to installServices()
    // restores it.
    Services previous = current();
    current() = complete;
    return previous;
}

} // namespace platform
