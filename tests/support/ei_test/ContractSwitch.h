/**
 * @file
 * @brief Sets the contract switch for a scope and restores it.
 */
#ifndef EI_TEST_CONTRACT_SWITCH_H
#define EI_TEST_CONTRACT_SWITCH_H

#include "valk/lang/DbC.h"

namespace ei::test {

class ContractSwitch {
public:
    explicit ContractSwitch(bool on) : mPrevious(valk::lang::DbC::isEnabled()) {
        valk::lang::DbC::setEnabled(on);
    }
    ~ContractSwitch() { valk::lang::DbC::setEnabled(mPrevious); }
    ContractSwitch(const ContractSwitch&) = delete;
    ContractSwitch& operator=(const ContractSwitch&) = delete;

private:
    bool mPrevious;
};

}  // namespace ei::test

#endif
