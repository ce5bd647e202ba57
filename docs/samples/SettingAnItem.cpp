// The guide's request to set an item: the item's resource identifier (an Mri on its module's
// target), its name as the model names it, and the values; the module publishes the new values.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "OwnModules.h"
#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/Mri.h"
#include "resource_model/ResourceModelZINTranslator.h"

using namespace com_valk::si;

/** Keeps "path name values" of every item it hears, and lets the host wait for one. */
class ItemWatch : public ruv::IEIClient::IEngineInformationObserver {
public:
    void onInformationItem(EngineInformation::EngineInformationItem& item,
                           std::vector<int>& values) override {
        std::string line = item.getMri().getPath() + " " + item.getName();
        for (const int value : values) {
            line += " " + std::to_string(value);
        }
        const std::lock_guard<std::mutex> lock(mMutex);
        mHeard.push_back(line);
        mChanged.notify_all();
    }
    bool waitFor(const std::string& line) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const std::string& heard : mHeard) {
                if (heard == line) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mHeard;
};

// [guide]
int run(const modular_protocol::ResourceModel& model) {
    ei::sim::ControlModule lor(ruv::LOR_SERVER_ID, 0, model);
    ItemWatch watch;
    ruv::EIClient client(0, ruv::LOR_SERVER_ID);
    client.attachInformationObserver(watch);
    // The path below the module's root segment, on the module's target: TARGET_LOR for 300.
    const modular_protocol::Mri boiler(modular_protocol::TARGET_LOR, "engine/boiler");
    client.setInformationItem(boiler, "setpoint", 85);  // or a list: {85, 86}
    return watch.waitFor("engine/boiler setpoint 85") ? 0 : 1;
}
// [/guide]

int main() {
    if (besideAnotherBus("SettingAnItem")) {  // it serves its own module: see OwnModules.h
        return 2;
    }
    std::istringstream text(
        "segment 1 LOR\nsegment 10 engine\nsegment 11 boiler\nitem 8 setpoint\n"
        "entry LOR engine/boiler setpoint 80\n");
    modular_protocol::ResourceModel model;
    std::string error;
    if (!modular_protocol::ResourceModel::parse(text, model, error)) {
        return 2;
    }
    modular_protocol::ResourceModelZINTranslator::load(model);
    return run(model);
}
