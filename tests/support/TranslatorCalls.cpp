/*
 * Journals translator calls as text and can make a chosen operation fail. The object installs
 * itself as the translator's probe for its lifetime; each callback formats its arguments and hands
 * them to record(), which stores the text and may throw.
 */
#include "ei_test/TranslatorCalls.h"

namespace ei::test {

using com_valk::si::modular_protocol::ResourceModelZINTranslator;

TranslatorCalls::TranslatorCalls() {
    ResourceModelZINTranslator::setProbe(this);
}

TranslatorCalls::~TranslatorCalls() {
    ResourceModelZINTranslator::setProbe(nullptr);
}

std::vector<std::string> TranslatorCalls::calls() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

// The name must equal the callback's operation string exactly, such as "Mri2Id"; a later call
// replaces it.
void TranslatorCalls::failOn(const std::string& operation) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mFailingOperation = operation;
}

void TranslatorCalls::record(const std::string& operation, const std::string& call) {
    bool fail = false;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(call);
        // Only the operation is compared, whatever the arguments. The call is already journalled,
        // so a failing one also shows in calls().
        fail = operation == mFailingOperation;
    }
    if (fail) {
        throw TranslatorFailure{call};
    }
}

void TranslatorCalls::onId2Mri(const std::vector<unsigned short>& ids) {
    std::string call = "Id2Mri(";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Ids 5 and 7 give "Id2Mri(5,7)"; an empty list gives "Id2Mri()".
        call += (i == 0 ? "" : ",") + std::to_string(ids[i]);
    }
    record("Id2Mri", call + ")");
}

void TranslatorCalls::onId2EiItemName(long itemId) {
    record("Id2EiItemName", "Id2EiItemName(" + std::to_string(itemId) + ")");
}

void TranslatorCalls::onEiItemName2Id(const std::string& name, bool strict) {
    record("EiItemName2Id", "EiItemName2Id(" + name + (strict ? ",true)" : ",false)"));
}

void TranslatorCalls::onMri2Id(const std::string& mriText) {
    record("Mri2Id", "Mri2Id(" + mriText + ")");
}

}  // namespace ei::test
