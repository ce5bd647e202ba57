// ei-bus built without civetweb or uPlot: `view` says so instead of serving a page.
#include <iostream>

#include "View.h"

namespace ei::bustool::view {

int runView(const BusOptions&, const ei::tools::StopSignals&, const MessageNames&,
            const com_valk::si::modular_protocol::ResourceModel&) {
    std::cerr << "ei-bus: view: this ei-bus was built without civetweb or uPlot "
                 "(Debian: libcivetweb-dev; npm ci in programs/view)\n";
    return EXIT_BAD_USAGE;
}

}  // namespace ei::bustool::view
