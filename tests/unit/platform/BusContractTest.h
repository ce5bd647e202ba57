/**
 * @file
 * @brief The bus contract suite: the promises that every bus keeps, written once and run over
 * each bus through its driver.
 */
#ifndef PLATFORM_TESTS_BUS_CONTRACT_TEST_H
#define PLATFORM_TESTS_BUS_CONTRACT_TEST_H

#include <gtest/gtest.h>

#include <memory>

#include "BusContractDriver.h"
#include "BusTestKit.h"

namespace ei::test {

/** A program instantiates this suite with the factory of its bus's driver. */
class BusContract : public ::testing::TestWithParam<BusContractDriverFactory> {
protected:
    void SetUp() override {
        Receiver::setTarget(nullptr);
        driver = GetParam()();
        driver->setUp();
    }
    void TearDown() override { driver->tearDown(); }

    std::unique_ptr<BusContractDriver> driver;
    // Members outlive TearDown, so a callback that a faulty bus makes late finds them alive.
    Receiver receiver;
    Receiver first;
    Receiver second;
};

}  // namespace ei::test

#endif
