// The fixture of the program-file tests (BIN, HEX): a temporary folder, the message of the
// last reading's failure and a program image of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/failure.h"
#include "core/program_image.h"
#include "support/test_support.h"

namespace kasseta::test {

class ProgramFileTest : public ::testing::Test {
protected:
    // Whether a reading was done; the message of its failure is kept for Errors().
    bool Took(const Done& read) {
        errors_ = read ? std::string() : read.Fault().what;
        return static_cast<bool>(read);
    }
    std::string Errors() const { return errors_; }

    Bytes Program() const { return ProgramBytes(*image_); }
    void SetProgram(const Bytes& program) { test::SetProgram(*image_, program); }

    TempDir dir_;
    std::string errors_;
    std::unique_ptr<ProgramImage> image_ = std::make_unique<ProgramImage>();
};

}  // namespace kasseta::test
