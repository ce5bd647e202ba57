#include "valk/lang/IObject.h"

namespace valk::lang {

IObject::~IObject() = default;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"  // declared so by the platform
#endif
const unsigned IObject::getNoCaller() {
    return 0;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace valk::lang
