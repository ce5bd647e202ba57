/*
 * Turns what a client hears of one module into printed lines. The client's callbacks reach Ear,
 * which fills a Heard, renders it as JSON or text and puts the line in the Outbox; runWatch then
 * stays in printUntilEnd, whose result is the exit status. A disconnect is put with a flag set
 * that no other event sets.
 */
#include "Watch.h"

#include <iostream>

#include "Colour.h"
#include "ErrorLine.h"
#include "HeardLine.h"
#include "Outbox.h"
#include "ei/EIClient.h"
#include "resource_model/EngineInformationItem.h"

namespace ei::bustool {
namespace {

using com_valk::si::EngineInformation::EngineInformationItem;
using com_valk::si::ruv::EIClient;
using com_valk::si::ruv::IEIClient;

/** The observers of the watched client: each event heard becomes a line of the outbox. */
class Ear : public IEIClient::IEngineStateObserver, public IEIClient::IEngineInformationObserver {
public:
    Ear(const BusOptions& options, Outbox& outbox) : mOptions(options), mOutbox(outbox) {}

    void onEngineState(unsigned char state) override {
        Heard heard;
        // The kind is left at Heard's default here; the other two callbacks set it.
        heard.state = state;
        put(heard);
    }

    void onDisconnected() override {
        Heard heard;
        heard.kind = Heard::Kind::DISCONNECTED;
        put(heard);
    }

    void onInformationItem(EngineInformationItem& item, std::vector<int>& values) override {
        Heard heard;
        heard.kind = Heard::Kind::ITEM;
        heard.resource = item.getMri().getMriString(item.getMri().getTarget());
        heard.item = item.getName();
        heard.values = values;
        put(heard);
    }

private:
    void put(const Heard& heard) {
        mOutbox.put(mOptions.json ? jsonLine(mOptions.module, heard)
                                  : textLine(mOptions.module, heard, mColour),
                    heard.kind == Heard::Kind::DISCONNECTED);
    }

    const BusOptions& mOptions;
    // Decided once, from mOptions, which must therefore stay declared above this member: members
    // are initialised in the order of their declaration.
    const bool mColour = colourOnStandardOutput(mOptions.json);
    Outbox& mOutbox;
};

}  // namespace

int runWatch(const BusOptions& options, const ei::tools::StopSignals& signals,
             const std::string& where) {
    Outbox outbox;
    Ear ear(options, outbox);
    EIClient client(0, options.module);  // after its observers: it goes first
    // One Ear serves as both observers, so states, disconnects and items go to the same outbox.
    client.attachStateObserver(ear);
    client.attachInformationObserver(ear);
    ei::tools::ErrorLine() << "ei-bus: watching " << options.module << " ("
                           << moduleName(options.module) << ") on " << where
                           << "; SIGINT or SIGTERM stops";
    return outbox.printUntilEnd(signals, options.count, options.watchMs, "event");
}

}  // namespace ei::bustool
