// Test support (host only): a fixture that answers every assertion box with
// Ignore and keeps the texts, so a test can check which reports were made.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ztmachine/Machine.h"
#include "FreshMachine.h"

class ReportCapture : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        ztm::Machine& machine = ztm::Machine::Get();
        machine.SetMessageBoxResponder([](const std::string&, const std::string&, uint32_t) { return IDIGNORE; });
    }

    // Texts of the assertion boxes shown since SetUp or the last Forget.
    std::vector<std::string> Reports() const
    {
        std::vector<std::string> texts;
        for (const ztm::MessageBoxRecord& box : ztm::Machine::Get().MessageBoxes()) {
            if (box.caption == "Assertion Failed!") {
                texts.push_back(box.text);
            }
        }
        return texts;
    }

    // Number of reports whose text holds description.
    size_t CountReports(const std::string& description) const
    {
        size_t n = 0;
        for (const std::string& text : Reports()) {
            n += text.find(description) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    void Forget() { ztm::Machine::Get().ClearMessageBoxes(); }
};
