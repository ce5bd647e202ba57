/*
 * Defines IObject's destructor once, out of line.
 */
#include "valk/lang/IObject.h"

namespace valk::lang {

// Defaulted outside the class, so it is not trivial.
IObject::~IObject() = default;

}  // namespace valk::lang
