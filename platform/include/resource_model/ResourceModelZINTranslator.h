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
 * Each function is called on the thread that translates (a client's delivery thread for a
 * notification, the caller's for a request, which holds the client's monitor then), possibly on
 * several threads at once; the translator holds no lock of its own. The defaults do nothing. An
 * exception thrown from a probe leaves the translator call, as a failing lookup would.
 */
class RESOURCE_MODEL_API TranslatorProbe {
public:
    virtual ~TranslatorProbe();
    /** @brief Id2Mri() is asked for the path of @p ids. */
    virtual void onId2Mri(const std::vector<unsigned short>& ids);
    /** @brief Id2EiItemName() is asked for the name of @p itemId. */
    virtual void onId2EiItemName(long itemId);
    /** @brief EiItemName2Id() is asked for the id of @p name, @p strict as given. */
    virtual void onEiItemName2Id(const std::string& name, bool strict);
    /** @brief Mri2Id() is asked for the ids of @p mriText. */
    virtual void onMri2Id(const std::string& mriText);
};

/**
 * @brief The process's translator, a singleton.
 *
 * The platform loads a model before it makes clients; until then Instance(false) answers null.
 * The instance is never destroyed, so a pointer to it stays valid for the process's life; a new
 * model must not be loaded while another thread translates.
 *
 * Threads: the lookups run on the caller's thread, take no lock and never block, and any number
 * of threads may translate at once. load() and unload() take no lock either, hence the rule
 * above: a client translates on its delivery thread and in setInformationItem().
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
    /**
     * @brief Installs @p probe (null: none); it is called on every translator call. A call on
     * another thread may still reach the previous probe after this returns.
     */
    static void setProbe(TranslatorProbe* probe);

    /** @brief The path of segment names for @p ids, joined by '/' ("" for no ids). */
    std::string Id2Mri(std::vector<unsigned short>& ids) const;
    /** @brief The name of item @p itemId. */
    std::string Id2EiItemName(long itemId) const;
    /**
     * @brief The id of the item @p name (its name, or "#<id>" for an id that the model lacks); 0
     * when unknown, and then a broken contract (Assertion::fatal) where @p strict is true.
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
