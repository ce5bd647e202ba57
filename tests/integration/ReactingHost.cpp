// A host under test for `ei-bus test`: it follows module 300 (LOR) on the bus that ZIN_BUS_URL
// names and, once it hears the boiler's temperature, sets the boiler's setpoint to the first
// value plus OFFSET; then it exits 0, or 1 when it hears no temperature within 10 s.
//   reacting-host MODEL OFFSET
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/Mri.h"
#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelZINTranslator.h"

namespace {

using com_valk::si::EngineInformation::EngineInformationItem;
using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;

/** The first temperature heard, on the bus's delivery thread; main() waits for it. */
class Temperature : public com_valk::si::ruv::IEIClient::IEngineInformationObserver {
public:
    void onInformationItem(EngineInformationItem& item, std::vector<int>& values) override {
        if (item.getName() != "temperature" || values.empty()) {
            return;
        }
        const std::lock_guard<std::mutex> lock(mMutex);
        if (!mValue) {
            mValue = values[0];
            mHeard.notify_all();
        }
    }
    std::optional<int> waitFor(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        mHeard.wait_for(lock, bound, [&] { return mValue.has_value(); });
        return mValue;
    }

private:
    std::mutex mMutex;
    std::condition_variable mHeard;
    std::optional<int> mValue;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: reacting-host MODEL OFFSET\n";
        return 2;
    }
    std::ifstream file(argv[1]);
    ResourceModel model;
    std::string error;
    if (!file || !ResourceModel::parse(file, model, error)) {
        std::cerr << "reacting-host: " << argv[1] << ": " << error << '\n';
        return 2;
    }
    ResourceModelZINTranslator::load(model);
    Temperature temperature;
    com_valk::si::ruv::EIClient client(0, com_valk::si::ruv::LOR_SERVER_ID);
    client.attachInformationObserver(temperature);
    const std::optional<int> heard = temperature.waitFor(std::chrono::seconds(10));
    if (!heard) {
        std::cerr << "reacting-host: heard no temperature within 10 s\n";
        return 1;
    }
    client.setInformationItem(Mri(com_valk::si::modular_protocol::TARGET_LOR, "engine/boiler"),
                              "setpoint", *heard + std::atoi(argv[2]));
    return 0;
}
