// The observer lists: attach and detach under the monitor, fan-out with the monitor released.
#include <algorithm>
#include <ostream>
#include <sstream>

#include "ObserverSnapshot.h"
#include "ei/EIClient.h"
#include "valk/lang/Synchronize.h"

namespace com_valk::si::ruv {
namespace {

using valk::lang::IObject;
using valk::lang::Synchronize;

/** Removes every entry equal to @p observer, keeping the order of the rest; one pass. */
template <typename Observer>
void removeAll(std::vector<Observer*>& list, Observer* observer) {
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

/**
 * Copies @p list under the monitor, then calls each copied observer with the monitor released,
 * so that an observer may attach, detach or send a request (which takes the monitor) from its
 * callback. An exception from an observer ends the event's delivery and leaves to the caller.
 */
template <typename Observer, typename Call>
void fanOut(const IObject& monitor, const std::vector<Observer*>& list, Call&& call) {
    detail::ObserverSnapshot<Observer> snapshot;
    {
        const Synchronize guard(monitor, IObject::getNoCaller());
        snapshot.copyFrom(list);
    }
    for (Observer* observer : snapshot) {
        call(*observer);
    }
}

}  // namespace

void EIClient::attachInformationObserver(IEngineInformationObserver& observer) {
    const Synchronize guard(*this, IObject::getNoCaller());
    invariant();
    mInformationObservers.push_back(&observer);
    invariant();
}

void EIClient::detachInformationObserver(IEngineInformationObserver& observer) {
    const Synchronize guard(*this, IObject::getNoCaller());
    invariant();
    removeAll(mInformationObservers, &observer);
    invariant();
}

void EIClient::attachStateObserver(IEngineStateObserver& observer) {
    const Synchronize guard(*this, IObject::getNoCaller());
    invariant();
    mStateObservers.push_back(&observer);
    invariant();
}

void EIClient::detachStateObserver(IEngineStateObserver& observer) {
    const Synchronize guard(*this, IObject::getNoCaller());
    invariant();
    removeAll(mStateObservers, &observer);
    invariant();
}

void EIClient::notifyInformationItem(EngineInformationItem& item, std::vector<int>& values) {
    fanOut(*this, mInformationObservers, [&item, &values](IEngineInformationObserver& observer) {
        observer.onInformationItem(item, values);
    });
}

void EIClient::notifyEngineState(unsigned char state) {
    fanOut(*this, mStateObservers,
           [state](IEngineStateObserver& observer) { observer.onEngineState(state); });
}

void EIClient::notifyDisconnected() {
    fanOut(*this, mStateObservers,
           [](IEngineStateObserver& observer) { observer.onDisconnected(); });
}

void EIClient::toString(std::ostream& out) const {
    std::size_t count = 0;
    {
        // Under the monitor, so that the read cannot race with attach or detach on another thread.
        const Synchronize guard(*this, IObject::getNoCaller());
        count = mInformationObservers.size();
    }
    out << "[nof observers=" << count << "]";
}

std::string EIClient::toString() const {
    std::ostringstream text;
    toString(static_cast<std::ostream&>(text));
    return text.str();
}

}  // namespace com_valk::si::ruv
