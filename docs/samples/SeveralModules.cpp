// The guide's host of two modules: one client per module, one observer for both, told apart by
// the item's resource identifier (its target) or by which client it was attached to.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OwnModules.h"
#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/ResourceModelZINTranslator.h"

using namespace com_valk::si;

// [guide]
/** Collects "path name" of every item it hears, from any module, on any delivery thread. */
class ItemLog : public ruv::IEIClient::IEngineInformationObserver {
public:
    void onInformationItem(EngineInformation::EngineInformationItem& item,
                           std::vector<int>&) override {
        const std::lock_guard<std::mutex> lock(mMutex);
        mHeard.insert(item.getMri().getPath() + " " + item.getName());
        mChanged.notify_all();
    }
    bool waitForCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return mHeard.size() >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::set<std::string> mHeard;
};

int run(const modular_protocol::ResourceModel& model) {
    ei::sim::ControlModule lor(ruv::LOR_SERVER_ID, 0, model);
    ei::sim::ControlModule wef(ruv::WEF_SERVER_ID, 0, model);
    ItemLog log;
    ruv::EIClient lorClient(0, ruv::LOR_SERVER_ID);  // one client per module and process
    ruv::EIClient wefClient(0, ruv::WEF_SERVER_ID);
    lorClient.attachInformationObserver(log);  // each client calls it on its own thread
    wefClient.attachInformationObserver(log);
    lor.publishInitialUpdate();
    wef.publishInitialUpdate();
    return log.waitForCount(2) ? 0 : 1;
}
// [/guide]

int main() {
    if (besideAnotherBus("SeveralModules")) {  // it serves its own module: see OwnModules.h
        return 2;
    }
    std::istringstream text(
        "segment 1 LOR\nsegment 2 WEF\nsegment 10 engine\nsegment 20 pump\n"
        "item 5 temperature\nitem 6 pressure\n"
        "entry LOR engine temperature 20\nentry WEF pump pressure 3\n");
    modular_protocol::ResourceModel model;
    std::string error;
    if (!modular_protocol::ResourceModel::parse(text, model, error)) {
        return 2;
    }
    modular_protocol::ResourceModelZINTranslator::load(model);
    return run(model);
}
