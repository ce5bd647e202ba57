// Observers for the client's tests: they write what they hear into a shared journal, and can act
// (detach, attach, throw, ...) from inside their callbacks.
#ifndef EI_TESTS_OBSERVERS_H
#define EI_TESTS_OBSERVERS_H

#include <functional>
#include <string>
#include <vector>

#include "ei/IEIClient.h"
#include "resource_model/EngineInformationItem.h"

namespace ei::test {

/** What the observers heard, in order: "A:state 3", "B:disconnected", "C:item LOR-path ...". */
using Journal = std::vector<std::string>;

/** Thrown by an observer that a test makes fail. */
struct ObserverFailure {};

class StateObserver : public com_valk::si::ruv::IEIClient::IEngineStateObserver {
public:
    StateObserver(std::string name, Journal& journal) : mName(std::move(name)), mJournal(journal) {}

    /** Runs inside each callback, after the entry is written. */
    std::function<void()> action;

    void onEngineState(unsigned char state) override {
        mJournal.push_back(mName + ":state " + std::to_string(state));
        act();
    }
    void onDisconnected() override {
        mJournal.push_back(mName + ":disconnected");
        act();
    }

private:
    void act() {
        if (action) {
            action();
        }
    }
    std::string mName;
    Journal& mJournal;
};

class InformationObserver : public com_valk::si::ruv::IEIClient::IEngineInformationObserver {
public:
    InformationObserver(std::string name, Journal& journal)
        : mName(std::move(name)), mJournal(journal) {}

    std::function<void()> action;
    /** The last item and values heard, copied. */
    std::vector<com_valk::si::EngineInformation::EngineInformationItem> items;
    std::vector<std::vector<int>> values;

    void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem& item,
                           std::vector<int>& itemValues) override {
        std::string entry = mName + ":item " + std::to_string(item.getMri().getTarget()) + " " +
                            item.getMri().getPath() + " " + item.getName() + " [";
        for (std::size_t i = 0; i < itemValues.size() && i < 8; ++i) {
            entry += (i == 0 ? "" : ",") + std::to_string(itemValues[i]);
        }
        mJournal.push_back(entry + "]");
        items.push_back(item);
        values.push_back(itemValues);
        if (action) {
            action();
        }
    }

private:
    std::string mName;
    Journal& mJournal;
};

}  // namespace ei::test

#endif
