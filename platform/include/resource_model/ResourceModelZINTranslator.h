/**
 * @file
 * @brief ResourceModelZINTranslator: resource identifiers and item names to bus ids and back.
 */
#ifndef RESOURCE_MODEL_RESOURCE_MODEL_ZIN_TRANSLATOR_H
#define RESOURCE_MODEL_RESOURCE_MODEL_ZIN_TRANSLATOR_H

#include <memory>
#include <string>
#include <vector>

#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelExport.h"

namespace com_valk::si::modular_protocol {

/**
 * @brief Sees every translator call before it is answered; for tests.
 *
 * An exception thrown from a probe leaves the translator call, as a failing lookup would.
 */
class RESOURCE_MODEL_API TranslatorProbe {
public:
    virtual ~TranslatorProbe();
    virtual void onId2Mri(const std::vector<unsigned short>& ids);
    virtual void onId2EiItemName(long itemId);
    virtual void onEiItemName2Id(const std::string& name, bool strict);
    virtual void onMri2Id(const std::string& mriText);
};

/**
 * @brief The process's translator, a singleton.
 *
 * The platform loads a model before it makes clients; until then Instance(false) answers null.
 * The instance is never destroyed, so a pointer to it stays valid for the process's life; a new
 * model must not be loaded while another thread translates.
 *
 * Names of unknown ids are written "#<id>" (decimal), and such a name translates back to its id,
 * so that an identifier round-trips even where the model lacks an entry. Any other unknown name
 * translates to 0.
 */
class RESOURCE_MODEL_API ResourceModelZINTranslator {
public:
    /**
     * @brief The translator: null while no model is loaded, unless @p create, which then makes
     * one with an empty model.
     */
    static ResourceModelZINTranslator* Instance(bool create);

    /** @brief Loads @p model, replacing the current one; Instance(false) answers from now on. */
    static void load(const ResourceModel& model);
    /** @brief Forgets the model; Instance(false) answers null again. */
    static void unload();
    /** @brief Installs a probe (null: none); it is called on every translator call. */
    static void setProbe(TranslatorProbe* probe);

    /** @brief The path of segment names for @p ids, joined by '/' ("" for no ids). */
    std::string Id2Mri(std::vector<unsigned short>& ids) const;
    /** @brief The name of item @p itemId. */
    std::string Id2EiItemName(long itemId) const;
    /**
     * @brief The id of item @p name; 0 when unknown.
     * @param strict true makes an unknown name a broken contract (Assertion::fatal).
     */
    long EiItemName2Id(const std::string& name, bool strict) const;
    /** @brief The segment ids of a path; an empty text gives no ids. */
    std::vector<unsigned short> Mri2Id(const std::string& mriText) const;

    ResourceModelZINTranslator(const ResourceModelZINTranslator&) = delete;
    ResourceModelZINTranslator& operator=(const ResourceModelZINTranslator&) = delete;

private:
    ResourceModelZINTranslator();
    ~ResourceModelZINTranslator();

    struct Tables;
    std::unique_ptr<Tables> mTables;
};

}  // namespace com_valk::si::modular_protocol

#endif
