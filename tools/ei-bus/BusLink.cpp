#include "BusLink.h"

#include <iostream>

#include "BusOptions.h"
#include "BusReport.h"

namespace ei::bustool {

BusLink::BusLink(const zin::nats::NatsSettings& settings, const char* what)
    : mWhat(what), mSubjects(settings.root), mWhere(settings.serverList()) {}

std::unique_ptr<BusLink> BusLink::open(const char* what, int& status) {
    zin::nats::NatsSettings settings;
    std::string error;
    if (!zin::nats::readSettings(zin::nats::processEnvironment, settings, error)) {
        std::cerr << "ei-bus: " << what << ": " << error << '\n';
        status = EXIT_BAD_USAGE;
        return nullptr;
    }
    // The link is made before its connection because Connection::open takes it as the receiver of
    // the connection's events.
    std::unique_ptr<BusLink> link(new BusLink(settings, what));
    zin_result result = ZIN_NO_ERROR;
    link->mConnection = zin::nats::Connection::open(settings, *link, result, error);
    if (link->mConnection == nullptr) {
        std::cerr << "ei-bus: " << what << ": " << error << '\n';
        // Settings that prove unusable only on connecting still count as bad usage; another error
        // counts as a failure.
        status = result == ZIN_E_BAD_SETTINGS ? EXIT_BAD_USAGE : EXIT_FAILED;
        return nullptr;
    }
    return link;
}

BusLink::~BusLink() {
    mClosing.store(true);
    mTap.reset();
    mConnection.reset();
}

bool BusLink::tap(Handler handler) {
    mHandler = std::move(handler);
    zin_result result = ZIN_NO_ERROR;
    mTap =
        mConnection->subscribe(mSubjects.everything(), nullptr, &BusLink::onMessage, this, result);
    if (mTap == nullptr) {
        std::cerr << "ei-bus: " << mWhat << ": the bus at " << mWhere
                  << " did not let it listen on " << mSubjects.everything() << ": "
                  << ei::tools::resultText(result) << '\n';
        return false;
    }
    return true;
}

void BusLink::onMessage(void* user, const char* subject, const char*, const std::uint8_t* data,
                        std::size_t length) {
    static_cast<BusLink*>(user)->mHandler(subject, data, length);
}

void BusLink::onDisconnected() {
    if (mClosing.load()) {
        return;
    }
    std::cerr << "ei-bus: " << mWhat << ": the connection to " << mWhere
              << " is lost; reconnecting (messages meanwhile are not seen)" << std::endl;
}

void BusLink::onReconnected() {
    // Not the server's URL: the connection is not this thread's to read while it may be closing.
    std::cerr << "ei-bus: " << mWhat << ": connected again" << std::endl;
}

void BusLink::onAsyncError(const std::string& what) {
    mRefused.store(true);
    std::cerr << "ei-bus: " << mWhat << ": the bus at " << mWhere << " refused: " << what
              << std::endl;
}

}  // namespace ei::bustool
