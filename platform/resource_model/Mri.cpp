/*
 * Holds a resource identifier as a target plus a path, and renders it as text, with the target's
 * root segment in front when the bus form is asked for.
 */
#include "resource_model/Mri.h"

#include <utility>

namespace com_valk::si::modular_protocol {

Mri::Mri() : mTarget(TARGET_NONE) {}

Mri::Mri(TARGET_ID target, const std::string& path) : mTarget(target), mPath(path) {}

Mri::Mri(TARGET_ID target, std::string&& path) noexcept : mTarget(target), mPath(std::move(path)) {}

Mri::Mri(const Mri&) = default;

Mri::Mri(Mri&&) noexcept = default;

Mri& Mri::operator=(const Mri&) = default;

Mri& Mri::operator=(Mri&&) noexcept = default;

Mri::~Mri() = default;

std::string Mri::getMriString(TARGET_ID target) const {
    if (target != TARGET_ZIN || mTarget == TARGET_ZIN) {
        return mPath;  // an identifier made in bus form is rendered as it is
    }
    // Target LOR with path "a/b" gives "LOR/a/b"; an empty path gives "LOR" without a trailing
    // slash.
    std::string text = rootSegment(mTarget);
    if (!mPath.empty()) {
        text += '/';
        text += mPath;
    }
    return text;
}

const char* Mri::rootSegment(TARGET_ID target) {
    switch (target) {
        case TARGET_LOR:
            return "LOR";
        case TARGET_WEF:
            return "WEF";
        default:
            return "ZIN";
    }
}

// Compares the stored parts, not the rendered text: LOR with "a" differs from ZIN with "LOR/a",
// though both render alike for ZIN.
bool Mri::operator==(const Mri& other) const {
    return mTarget == other.mTarget && mPath == other.mPath;
}

}  // namespace com_valk::si::modular_protocol
