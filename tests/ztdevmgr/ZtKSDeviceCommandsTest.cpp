// ZtKSDeviceCommandsTest.cpp (host only): the device command set's
// kernel-streaming layer: its link name, Open and Close, and the
// operations only the newer drivers have, against the simulated
// kernel-streaming driver. The shared command set is
// ZtDeviceCommandSetTest's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "FreshMachine.h"
#include "ZtDeviceCommandRig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ztm::DeviceCommandAnswer;
using zttest::CommandBytes;
// The control code every request of the command set is expected to carry; the golden-bytes rows
// compare each recorded request's code with it.
const uint32_t kCmd = kZtCmdIoctlCommand;

// Each test builds a rig on the kernel-streaming transport. commands and script are references
// into it, and members initialize in declaration order, so rig must stay declared first.
class ZtKSDeviceCommandsTest : public zttest::FreshMachine {
protected:
    zttest::CommandRig rig{zttest::CommandTransport::KernelStreaming};
    ZtKSDeviceCommands& commands = *rig.Ks();
    ztm::DeviceCommandScript& script = rig.Script();
};

// A second driver, plugged with its own description, is what a default-constructed command set
// finds. The single request is counted on that driver's script, not the rig's, so it went to the
// device found by the default name.
TEST_F(ZtKSDeviceCommandsTest, ConstructionLooksForTheDefaultLinkName)
{
    ztm::KsAudioDriver velk;
    ztm::UsbNodeSpec spec;
    spec.productId = 0x4A12;
    spec.description = "ZtVelk";
    velk.Plug(spec);
    ZtKSDeviceCommands defaults;
    EXPECT_TRUE(defaults.IsFound());
    EXPECT_TRUE(defaults.Ping());
    EXPECT_EQ(velk.Commands().Requests().size(), 1u);
}

TEST_F(ZtKSDeviceCommandsTest, OpenAlwaysAnswers0AndAnUnknownDeviceFailsItsRequests)
{
    // Open answers 0 even for a name nothing matches. The failure shows only as IsFound and Ping
    // returning false, and no request reaches the script.
    EXPECT_EQ(commands.Open("Zantro Nothing"), 0u);
    EXPECT_FALSE(commands.IsFound());
    EXPECT_FALSE(commands.Ping());
    EXPECT_TRUE(script.Requests().empty());
    // A matching name answers 0 too, the same as a missing one, so Open's result never tells them
    // apart.
    EXPECT_EQ(commands.Open(zttest::kCommandDeviceName), 0u);
    EXPECT_FALSE(commands.IsFound());  // Looked up by the next request.
    EXPECT_TRUE(commands.Ping());
    EXPECT_TRUE(commands.IsFound());
    // Close answers 0 and clears the found state.
    EXPECT_EQ(commands.Close(), 0u);
    EXPECT_FALSE(commands.IsFound());
}

TEST_F(ZtKSDeviceCommandsTest, OwnOperationsSendTheirGoldenRequestBytes)
{
    uint8_t flag = 0;
    uint8_t pair[2];
    uint16_t word = 0;
    // kZtCmdEventBlockSize is 264, since the answer test compares a whole block with a 264-byte
    // image. The block is filled 0, 1, 2 and so on, so a misplaced byte shows.
    uint8_t block[kZtCmdEventBlockSize];
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = uint8_t(i);
    ZtStreamFormat format;  // Read.
    // The fractional rate tests conversion: the expected 0x3C request carries 44100, so 44100.7 is
    // truncated, not rounded. The third field, 24, is what the 0x3E request carries.
    const ZtStreamFormat toSet = {44100.7f, 2, 24, 6, 1, 1};
    struct Row {
        const char* name;
        std::function<void()> call;
        std::vector<Bytes> requests;
    };
    // The 8 bytes before the block plus the 264-byte block fill the 272-byte request exactly, so
    // the block is copied over everything from offset 8.
    Bytes setBlock = CommandBytes(272, {0x0C, 0x22}, {{4, 0x99}});
    std::memcpy(setBlock.data() + 8, block, sizeof block);
    // Each row pairs an operation with every request it must send, in order. GetStreamFormat2 and
    // SetStreamFormat send two and the rest send one; SetFlag(7) is expected to send the word 1.
    const std::vector<Row> rows = {
        {"GetStreamFormat2",
         [&] { commands.GetStreamFormat2(&format); },
         {CommandBytes(32, {3, 0xBC}), CommandBytes(32, {3, 0xC2})}},
        {"SetStreamFormat",
         [&] { commands.SetStreamFormat(&toSet); },
         {CommandBytes(8, {3, 0x3C}, {{4, 44100}}), CommandBytes(8, {3, 0x3E}, {{4, 24}})}},
        {"SetFlag", [&] { commands.SetFlag(7); }, {CommandBytes(8, {3, 0x3D}, {{4, 1}})}},
        {"GetFlagBD", [&] { commands.GetFlagBD(&flag); }, {CommandBytes(32, {3, 0xBD})}},
        {"GetFlagC0", [&] { commands.GetFlagC0(&flag); }, {CommandBytes(32, {3, 0xC0})}},
        {"GetFlagC1", [&] { commands.GetFlagC1(&flag); }, {CommandBytes(32, {3, 0xC1})}},
        {"GetConfigC3", [&] { commands.GetConfigC3(&flag); }, {CommandBytes(32, {3, 0xC3})}},
        {"SetConfig3F", [&] { commands.SetConfig3F(0x42); }, {CommandBytes(8, {3, 0x3F, 0, 0, 0x42})}},
        {"GetConfigC4", [&] { commands.GetConfigC4(pair); }, {CommandBytes(32, {3, 0xC4})}},
        {"GetInfoWord24", [&] { commands.GetInfoWord24(&word); }, {CommandBytes(32, {0x0C, 0x24})}},
        {"GetInfoWord25", [&] { commands.GetInfoWord25(&word); }, {CommandBytes(32, {0x0C, 0x25})}},
        {"SetEventBlock22", [&] { commands.SetEventBlock22(0x99, block); }, {setBlock}},
        {"GetEventBlock21",
         [&] { commands.GetEventBlock21(0x98, block); },
         {CommandBytes(272, {0x0C, 0x21}, {{4, 0x98}})}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Records are cleared per row, so sent holds only this row's requests, and each must carry
        // kCmd. The inputs must then match byte for byte and in order.
        script.ClearRecords();
        row.call();
        std::vector<Bytes> sent;
        for (const auto& r : script.Requests()) {
            EXPECT_EQ(r.code, kCmd);
            sent.push_back(r.input);
        }
        EXPECT_EQ(sent, row.requests);
    }
}

TEST_F(ZtKSDeviceCommandsTest, OwnOperationsReadTheirAnswers)
{
    uint8_t config = 0xEE;
    // An answer word of 256 at offset 4 is more than a byte holds: GetConfigC3 answers 1 and
    // leaves 0 in config, overwriting its 0xEE. The value 255 fits and is stored with answer 0.
    script.SetAnswer(kCmd, 3, 0xC3, DeviceCommandAnswer().Word(4, 256));
    EXPECT_EQ(commands.GetConfigC3(&config), 1u);
    EXPECT_EQ(config, 0u);
    script.SetAnswer(kCmd, 3, 0xC3, DeviceCommandAnswer().Word(4, 255));
    EXPECT_EQ(commands.GetConfigC3(&config), 0u);
    EXPECT_EQ(config, 255u);

    // Only the low 16 bits of the answer word reach the output: 0xBEEF1234 gives 0x1234, and the
    // call still answers 0.
    script.SetAnswer(kCmd, 0x0C, 0x25, DeviceCommandAnswer().Word(4, 0xBEEF1234));
    uint16_t word = 0;
    EXPECT_EQ(commands.GetInfoWord25(&word), 0u);
    EXPECT_EQ(word, 0x1234u);

    // The image sits at offset 8 of the answer and is the block's size, so a full copy makes block
    // equal to it.
    Bytes image(264);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(200 - i);
    script.SetAnswer(kCmd, 0x0C, 0x20, DeviceCommandAnswer().Bytes(8, image));
    uint8_t block[kZtCmdEventBlockSize] = {};
    EXPECT_EQ(commands.GetEventBlock20(1, block), 0u);
    EXPECT_EQ(Bytes(block, block + sizeof block), image);
    // Returned(100) reports fewer bytes than the 8-byte header plus the 264-byte block, and the
    // read then answers 1.
    script.SetAnswer(kCmd, 0x0C, 0x20, DeviceCommandAnswer().Bytes(8, image).Returned(100));
    EXPECT_EQ(commands.GetEventBlock20(1, block), 1u);

    script.SetAnswer(kCmd, 3, 0xC4, DeviceCommandAnswer().Bytes(4, {0x12, 0x34}));
    uint8_t pair[2] = {};
    EXPECT_EQ(commands.GetConfigC4(pair), 0u);
    EXPECT_EQ(pair[0], 0x12);
    EXPECT_EQ(pair[1], 0x34);

    // The second half of a stream format is not sent after a failed first.
    script.SetAnswer(kCmd, 3, 0x3C, DeviceCommandAnswer().Fail(31));
    // Cleared so the count below sees only SetStreamFormat's requests; a count of one means the
    // 0x3E half never went out.
    script.ClearRecords();
    ZtStreamFormat format = {48000.0f, 2, 16, 4, 1, 1};
    EXPECT_EQ(commands.SetStreamFormat(&format), 1u);
    EXPECT_EQ(script.Requests().size(), 1u);
}

TEST_F(ZtKSDeviceCommandsTest, SetStreamFormatRejectsARateThatDoesNotConvert)
{
    // None of these becomes an unsigned 32-bit rate: NaN and the infinities have no integer value,
    // 5e9 is above 4294967295, and -2.0 is negative.
    const float rates[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 5e9f, -2.0f};
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        ZtStreamFormat format = {rate, 2, 16, 4, 1, 1};
        // 4 is the answer for an unusable argument, the same one a null format gets below.
        EXPECT_EQ(commands.SetStreamFormat(&format), 4u);
    }
    EXPECT_EQ(commands.SetStreamFormat(nullptr), 4u);
    // Every rejection happens before a request is sent.
    EXPECT_TRUE(script.Requests().empty());
}

// Each getter given a null output answers 4 without sending anything.
TEST_F(ZtKSDeviceCommandsTest, NullOutputsAreRefused)
{
    EXPECT_EQ(commands.GetFlagBD(nullptr), 4u);
    EXPECT_EQ(commands.GetConfigC3(nullptr), 4u);
    EXPECT_EQ(commands.GetConfigC4(nullptr), 4u);
    EXPECT_EQ(commands.GetInfoWord24(nullptr), 4u);
    EXPECT_EQ(commands.SetEventBlock23(0, nullptr), 4u);
    EXPECT_EQ(commands.GetEventBlock21(0, nullptr), 4u);
    EXPECT_EQ(commands.GetStreamFormat2(nullptr), 4u);
    EXPECT_TRUE(script.Requests().empty());
}

}  // namespace
