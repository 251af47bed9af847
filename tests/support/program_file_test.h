// The fixture of the program-file tests (BIN, HEX): a temporary folder, a captured console
// and a program image of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/console.h"
#include "core/program_image.h"
#include "support/captured_console.h"
#include "support/test_support.h"

namespace kasseta::test {

class ProgramFileTest : public ::testing::Test {
protected:
    std::string Errors() const { return captured_.Err(); }

    Bytes Program() const { return ProgramBytes(*image_); }
    void SetProgram(const Bytes& program) { test::SetProgram(*image_, program); }

    TempDir dir_;
    CapturedConsole captured_;
    const Console& console_ = captured_.console;
    std::unique_ptr<ProgramImage> image_ = std::make_unique<ProgramImage>();
};

}  // namespace kasseta::test
