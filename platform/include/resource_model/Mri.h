/**
 * @file
 * @brief Mri: the resource identifier of the modular protocol.
 */
#ifndef RESOURCE_MODEL_MRI_H
#define RESOURCE_MODEL_MRI_H

#include <string>

#include "resource_model/ResourceModelExport.h"

namespace com_valk::si::modular_protocol {

/** Where a resource identifier lives, or in which form it is rendered. */
enum TARGET_ID {
    TARGET_NONE = 0, /**< no target: a default-constructed identifier */
    TARGET_WEF = 1,  /**< a resource of control module 400 ("WEF") */
    TARGET_LOR = 2,  /**< a resource of control module 300 ("LOR") */
    TARGET_ZIN = 4   /**< the bus form: the path below the module's root segment */
};

/**
 * @brief A resource identifier: a path of segments ("engine/boiler/temperature") on a target.
 *
 * Rendered for TARGET_ZIN, the path is prefixed with the root segment of its module ("LOR/...",
 * "WEF/...", or "ZIN/..." for any other target), which the translator maps to the id list that
 * travels on the bus; rendered for any other target it is the path alone. An identifier made on
 * TARGET_ZIN is in bus form already and is always rendered as its path.
 *
 * A value: it holds no lock and shares nothing, so copies may be used on any threads; one object
 * is read by several threads at once safely, and changed by one at a time.
 */
class RESOURCE_MODEL_API Mri {
public:
    /** @brief An identifier of no target with an empty path. */
    Mri();
    /** @brief The identifier of @p path ("engine/boiler", no root segment) on @p target. */
    Mri(TARGET_ID target, const std::string& path);
    /** As above, taking over the text of a path made for it. */
    Mri(TARGET_ID target, std::string&& path) noexcept;
    /** @brief A copy: the same target and path. */
    Mri(const Mri&);
    /** @brief Takes over the target and path; the source is left with an unspecified path. */
    Mri(Mri&&) noexcept;
    /** @brief Copies the target and path. */
    Mri& operator=(const Mri&);
    /** @brief Takes over the target and path. */
    Mri& operator=(Mri&&) noexcept;
    virtual ~Mri();

    /** @brief The text form of the identifier for @p target (see the class). */
    std::string getMriString(TARGET_ID target) const;

    /** @brief The target that the identifier was made on. */
    TARGET_ID getTarget() const { return mTarget; }
    /** @brief The path as it was given, without a root segment. */
    const std::string& getPath() const { return mPath; }

    /** @brief The root segment of a target's bus form: "LOR", "WEF" or "ZIN". */
    static const char* rootSegment(TARGET_ID target);

    /** @brief True when @p other has the same target and the same path. */
    bool operator==(const Mri& other) const;
    /** @brief The negation of operator==(). */
    bool operator!=(const Mri& other) const { return !(*this == other); }

private:
    TARGET_ID mTarget;
    std::string mPath;
};

}  // namespace com_valk::si::modular_protocol

#endif
