/**
 * @file
 * @brief Records the translator calls made during its scope, and can make one of them throw.
 */
#ifndef EI_TEST_TRANSLATOR_CALLS_H
#define EI_TEST_TRANSLATOR_CALLS_H

#include <mutex>
#include <string>
#include <vector>

#include "resource_model/ResourceModelZINTranslator.h"

namespace ei::test {

/** The exception thrown by a translator call that a test chose to fail. */
struct TranslatorFailure {
    std::string call;
};

/**
 * @brief A translator probe for its scope. Calls are recorded as text:
 * "Id2Mri(5,7)", "Id2EiItemName(5)", "EiItemName2Id(name,false)", "Mri2Id(LOR/a/b)".
 */
class TranslatorCalls : public com_valk::si::modular_protocol::TranslatorProbe {
public:
    TranslatorCalls();
    ~TranslatorCalls() override;
    TranslatorCalls(const TranslatorCalls&) = delete;
    TranslatorCalls& operator=(const TranslatorCalls&) = delete;

    std::vector<std::string> calls() const;

    /** @brief Calls of the operation named @p operation ("Mri2Id", ...) throw TranslatorFailure. */
    void failOn(const std::string& operation);

    void onId2Mri(const std::vector<unsigned short>& ids) override;
    void onId2EiItemName(long itemId) override;
    void onEiItemName2Id(const std::string& name, bool strict) override;
    void onMri2Id(const std::string& mriText) override;

private:
    void record(const std::string& operation, const std::string& call);

    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;
    std::string mFailingOperation;
};

}  // namespace ei::test

#endif
