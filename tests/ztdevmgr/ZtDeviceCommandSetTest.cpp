// ZtDeviceCommandSetTest.cpp (host only): the device command set over both
// of its transports, each against its simulated driver: the request bytes
// of every operation (one table, run on both), how answers are read with
// short, exact and over-long returned counts, and the layer results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "FreshMachine.h"
#include "ZtDeviceCommandRig.h"
#include "ztksdrvio.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ztm::DeviceCommandAnswer;
using zttest::CommandBytes;
using zttest::CommandTransport;
namespace devcmd = ztm::devcmd;

// Assembles a 32-bit word from four bytes, least significant first, so the bytes {0x04, 0x03,
// 0x02, 0x01} give 0x01020304. It reads the wire image here without depending on the host's byte
// order.
uint32_t WordAt(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Each test runs once per transport. A new command rig is built for each test, so the records and
// answers of one test never reach another.
class ZtDeviceCommandSetTest : public zttest::FreshMachineWithParam<CommandTransport> {
protected:
    // The rig is declared before the two references, so it is fully constructed when they bind to
    // its command set and script. Moving these members above it would bind them to an object that
    // does not exist yet.
    zttest::CommandRig rig{GetParam()};
    ZtDeviceCommandSet& set = rig.Set();
    ztm::DeviceCommandScript& script = rig.Script();
    // Kernel streaming carries extra wire checks in Sent(), has rows that send nothing, and can
    // give other results in the parse table.
    bool IsKs() const { return GetParam() == CommandTransport::KernelStreaming; }

    // The requests as the driver received them: code and bytes (on kernel
    // streaming the payload; the wire around it is checked here).
    std::vector<std::pair<uint32_t, Bytes>> Sent()
    {
        // The script's records hold the code and payload as the command layer sees them. They are
        // the same on both transports and are what the golden table compares.
        std::vector<std::pair<uint32_t, Bytes>> sent;
        for (const auto& r : script.Requests())
            sent.emplace_back(r.code, r.input);
        // Over kernel streaming, each scripted request must line up one to one, in order, with a
        // property request that the simulated driver received.
        if (IsKs()) {
            const auto wire = rig.KsDriver()->Requests();
            EXPECT_EQ(wire.size(), sent.size());
            for (size_t i = 0; i < wire.size() && i < sent.size(); ++i) {
                EXPECT_EQ(wire[i].set, ztm::ks::DeviceCommandSet());
                EXPECT_EQ(wire[i].flags, 1u);
                // The test expects the payload length as a word at byte 540 of the wire input. The
                // input is 544 bytes for payloads up to 512 and grows by the payload length past
                // that: a 32-byte payload gives 544 bytes, a 600-byte payload gives 1144.
                const uint32_t length = WordAt(wire[i].input.data() + 540);
                EXPECT_EQ(length, sent[i].second.size());
                EXPECT_EQ(wire[i].input.size(), length > 512 ? 544 + length : 544u);
                // It starts at 99 so that an id left unwritten by PropertyIdOf shows up as a
                // mismatch with the driver's id instead of passing silently.
                uint32_t id = 99;
                EXPECT_TRUE(ZtKSDrvIO::PropertyIdOf(sent[i].first, &id));
                EXPECT_EQ(wire[i].id, id);
            }
        }
        return sent;
    }
};

// This is one operation as the golden test runs it. The call is made on the set, and the requests
// list the code and payload bytes expected in the order they are sent. Operations that read
// several values expect more than one request.
struct GoldenRow {
    const char* name;
    std::function<void(ZtDeviceCommandSet&)> call;
    std::vector<std::pair<uint32_t, Bytes>> requests;
    bool pciOnly;  // Kernel streaming sends nothing (no property id, or no input).
};

// These are short names for the two request codes most rows use. Most operations go through the
// command code; the parameter code carries SendParameter, SendData and SendParameterFlag.
const uint32_t kCmd = devcmd::kIoctlCommand;
const uint32_t kParam = devcmd::kIoctlParameter;

// Cmd8 fixes the request size at 8 for the short commands. Ex takes the size as its first
// argument. Both pass the leading bytes and any (offset, word) pairs through to CommandBytes.
Bytes Cmd8(Bytes head, std::vector<std::pair<size_t, uint32_t>> words = {})
{
    return CommandBytes(8, std::move(head), std::move(words));
}
Bytes Ex(size_t size, Bytes head, std::vector<std::pair<size_t, uint32_t>> words = {})
{
    return CommandBytes(size, std::move(head), std::move(words));
}

std::vector<GoldenRow> GoldenTable()
{
    // The buffers are static so that the captureless lambdas in the table can reach them and they
    // outlive the call. Their contents matter only where a row sets them, as in SendCommand4.
    static uint8_t block[64];
    static uint8_t out[300];
    static uint8_t download[100];
    static char text[64];
    uint32_t u = 0;
    (void)u;
    return {
        {"Ping", [](ZtDeviceCommandSet& s) { s.Ping(); }, {{kCmd, Cmd8({0x01})}}, false},
        {"SendCommand9", [](ZtDeviceCommandSet& s) { s.SendCommand9(); }, {{kCmd, Cmd8({0x09})}}, false},
        {"SendCommand8",
         [](ZtDeviceCommandSet& s) { s.SendCommand8(0x12, 0xA1B2C3D4); },
         {{kCmd, Cmd8({0x08, 0x12, 0xD4, 0xC3, 0xB2, 0xA1})}},
         false},
        {"SendCommand12", [](ZtDeviceCommandSet& s) { s.SendCommand12(5, 6); }, {{kCmd, Cmd8({0x0C, 5, 6})}}, false},
        {"SetPair11", [](ZtDeviceCommandSet& s) { s.SetPair11(7, 8); }, {{kCmd, Cmd8({3, 0x11, 0, 0, 7, 8})}}, false},
        {"SetConfigA9", [](ZtDeviceCommandSet& s) { s.SetConfigA9(9); }, {{kCmd, Cmd8({3, 0xA9, 0, 0, 9})}}, false},
        {"SetConfigB2",
         [](ZtDeviceCommandSet& s) { s.SetConfigB2(0xFE); },
         {{kCmd, Cmd8({3, 0xB2, 0, 0, 0xFE})}},
         false},
        {"SetConfigB3",
         [](ZtDeviceCommandSet& s) { s.SetConfigB3(1, 2); },
         {{kCmd, Cmd8({3, 0xB3, 0, 0, 1, 2})}},
         false},
        {"SendCommand1F", [](ZtDeviceCommandSet& s) { s.SendCommand1F(); }, {{kCmd, Cmd8({3, 0x1F})}}, false},
        {"SendCommand20", [](ZtDeviceCommandSet& s) { s.SendCommand20(); }, {{kCmd, Cmd8({3, 0x20})}}, false},
        {"SendCommand21", [](ZtDeviceCommandSet& s) { s.SendCommand21(); }, {{kCmd, Cmd8({3, 0x21})}}, false},
        {"GetStreamFormat",
         [](ZtDeviceCommandSet& s) {
             // Reading the stream format takes two requests, 0x8B and then 0x8C, and the golden
             // row expects exactly that order.
             ZtStreamFormat f;
             s.GetStreamFormat(&f);
         },
         {{kCmd, Ex(32, {3, 0x8B})}, {kCmd, Ex(32, {3, 0x8C})}},
         false},
        {"GetBufferSetting",
         [](ZtDeviceCommandSet& s) {
             uint32_t v;
             s.GetBufferSetting(&v);
         },
         {{kCmd, Ex(32, {3, 0x8A})}},
         false},
        {"SetBufferSetting",
         [](ZtDeviceCommandSet& s) { s.SetBufferSetting(7); },
         {{kCmd, Ex(32, {3, 0x0A}, {{4, 7}})}},
         false},
        {"GetBufferTime",
         [](ZtDeviceCommandSet& s) {
             // The buffer time needs the format (0x8B, 0x8C) and then the buffer setting (0x8A):
             // three requests in that order.
             float v;
             s.GetBufferTime(&v);
         },
         {{kCmd, Ex(32, {3, 0x8B})}, {kCmd, Ex(32, {3, 0x8C})}, {kCmd, Ex(32, {3, 0x8A})}},
         false},
        {"GetTimeForSetting",
         [](ZtDeviceCommandSet& s) { s.GetTimeForSetting(3); },
         {{kCmd, Ex(32, {3, 0x8B})}, {kCmd, Ex(32, {3, 0x8C})}},
         false},
        {"GetDriverLoad",
         [](ZtDeviceCommandSet& s) {
             float v;
             s.GetDriverLoad(&v);
         },
         {{kCmd, Ex(64, {3, 0xA8})}},
         false},
        {"GetTxDoneTiming",
         [](ZtDeviceCommandSet& s) {
             uint32_t a, b, c;
             s.GetTxDoneTiming(&a, &b, &c);
         },
         {{kCmd, Ex(64, {3, 0xA8})}},
         false},
        {"SetSwitch0", [](ZtDeviceCommandSet& s) { s.SetSwitch(5, 0); }, {{kCmd, Ex(32, {3, 0x26}, {{8, 1}})}}, false},
        {"SetSwitch1", [](ZtDeviceCommandSet& s) { s.SetSwitch(0, 1); }, {{kCmd, Ex(32, {3, 0x39}, {{8, 0}})}}, false},
        {"SetInverted26",
         [](ZtDeviceCommandSet& s) { s.SetInverted26(0); },
         {{kCmd, Ex(32, {3, 0x26}, {{8, 1}})}},
         false},
        {"SetLevel00",
         [](ZtDeviceCommandSet& s) { s.SetLevel(0, 0x1234, 0); },
         {{kCmd, Ex(32, {3, 0x2A}, {{4, 0x1234}})}},
         false},
        {"SetLevel11",
         [](ZtDeviceCommandSet& s) { s.SetLevel(1, 0x1234, 1); },
         {{kCmd, Ex(32, {3, 0x35}, {{4, 0x1234}})}},
         false},
        {"SetLevel2A",
         [](ZtDeviceCommandSet& s) { s.SetLevel2A(1, 77); },
         {{kCmd, Ex(32, {3, 0x2B}, {{4, 77}})}},
         false},
        {"SetLevel2_01",
         [](ZtDeviceCommandSet& s) { s.SetLevel2(0, 5, 1); },
         {{kCmd, Ex(32, {3, 0x36}, {{4, 5}})}},
         false},
        {"SetLevel2_10",
         [](ZtDeviceCommandSet& s) { s.SetLevel2(1, 5, 0); },
         {{kCmd, Ex(32, {3, 0x2F}, {{4, 5}})}},
         false},
        {"SetValue",
         [](ZtDeviceCommandSet& s) { s.SetValue(0x44, 1); },
         {{kCmd, Ex(32, {3, 0x38}, {{4, 0x44}})}},
         false},
        {"SetValue31",
         [](ZtDeviceCommandSet& s) { s.SetValue31(0x10203040); },
         {{kCmd, Ex(32, {3, 0x31}, {{4, 0x10203040}})}},
         false},
        {"GetValue0",
         [](ZtDeviceCommandSet& s) {
             uint8_t v;
             s.GetValue(&v, 0);
         },
         {{kCmd, Ex(32, {3, 0xB1})}},
         false},
        {"GetValue1",
         [](ZtDeviceCommandSet& s) {
             uint8_t v;
             s.GetValue(&v, 1);
         },
         {{kCmd, Ex(32, {3, 0xB8})}},
         false},
        {"GetValueB1",
         [](ZtDeviceCommandSet& s) {
             uint32_t v;
             s.GetValueB1(&v);
         },
         {{kCmd, Ex(32, {3, 0xB1})}},
         false},
        {"SetValue2", [](ZtDeviceCommandSet& s) { s.SetValue2(3, 0); }, {{kCmd, Ex(32, {3, 0x3A}, {{4, 3}})}}, false},
        {"SetFixed15",
         [](ZtDeviceCommandSet& s) { s.SetFixed15(-1.5f); },
         {{kCmd, Ex(32, {3, 0x15}, {{4, 0xFFFE8000}})}, {kCmd, Ex(32, {3, 0x16}, {{4, 0xFFFE8000}})}},
         false},
        {"GetFixed95",
         [](ZtDeviceCommandSet& s) {
             // Index 0 selects command 0x95 and index 1 selects 0x96. Each sends one 32-byte
             // request.
             float v;
             s.GetFixed95(0, &v);
         },
         {{kCmd, Ex(32, {3, 0x95})}},
         false},
        {"GetFixed96",
         [](ZtDeviceCommandSet& s) {
             float v;
             s.GetFixed95(1, &v);
         },
         {{kCmd, Ex(32, {3, 0x96})}},
         false},
        {"SetPair1E",
         [](ZtDeviceCommandSet& s) { s.SetPair1E(0x11, 0x22); },
         {{kCmd, Ex(32, {3, 0x1E}, {{8, 0x11}, {12, 0x22}})}},
         false},
        {"SetPair24",
         [](ZtDeviceCommandSet& s) { s.SetPair24(0x11, 0x22); },
         {{kCmd, Ex(32, {3, 0x24}, {{4, 0x11}, {8, 0x22}})}},
         false},
        {"GetPairA3",
         [](ZtDeviceCommandSet& s) {
             // The pair getters A3 and A5 send a 16-byte request, while A4 sends a 32-byte one.
             ZtCmdPair p;
             s.GetPairA3(&p);
         },
         {{kCmd, Ex(16, {3, 0xA3})}},
         false},
        {"GetPairA5",
         [](ZtDeviceCommandSet& s) {
             ZtCmdPair p;
             s.GetPairA5(&p);
         },
         {{kCmd, Ex(16, {3, 0xA5})}},
         false},
        {"GetPairA4",
         [](ZtDeviceCommandSet& s) {
             uint32_t a, b;
             s.GetPairA4(&a, &b);
         },
         {{kCmd, Ex(32, {3, 0xA4})}},
         false},
        {"GetTriple97",
         [](ZtDeviceCommandSet& s) {
             // A null third output still sends the request. The rows at the end of the file check
             // what the outputs receive.
             uint32_t a, b;
             s.GetTriple97(&a, &b, nullptr);
         },
         {{kCmd, Ex(32, {3, 0x97})}},
         false},
        {"GetTripleAC",
         [](ZtDeviceCommandSet& s) {
             uint32_t a, b, c;
             s.GetTripleAC(&a, &b, &c);
         },
         {{kCmd, Ex(32, {3, 0xAC})}},
         false},
        {"GetTripleAD",
         [](ZtDeviceCommandSet& s) {
             uint32_t a, b, c;
             s.GetTripleAD(&a, &b, &c);
         },
         {{kCmd, Ex(32, {3, 0xAD})}},
         false},
        {"GetFlagA6",
         [](ZtDeviceCommandSet& s) {
             uint32_t v;
             s.GetFlagA6(&v);
         },
         {{kCmd, Ex(32, {3, 0xA6})}},
         false},
        {"GetValue84",
         [](ZtDeviceCommandSet& s) {
             // Unlike the other getters, this request starts with 0x84, 0x00 instead of the
             // leading 3.
             uint32_t v;
             s.GetValue84(&v);
         },
         {{kCmd, Ex(16, {0x84, 0x00})}},
         false},
        {"GetSPVersionWord",
         [](ZtDeviceCommandSet& s) {
             uint32_t v;
             s.GetSPVersionWord(&v);
         },
         {{kCmd, Ex(16, {3, 0x9B})}},
         false},
        {"SendText22",
         [](ZtDeviceCommandSet& s) { s.SendText22("hi"); },
         {{kCmd, Bytes{3, 0x22, 0, 0, 'h', 'i', 0}}},
         false},
        {"SendCommand4",
         [](ZtDeviceCommandSet& s) {
             // The block is zeroed first so that only bytes 1 and 63 carry values. The expected
             // payload shows byte 0 sent as 4 whatever the block held.
             std::memset(block, 0, sizeof block);
             block[1] = 0x55;
             block[63] = 0x66;
             s.SendCommand4(block);
         },
         {{kCmd,
           [] {
               // This is the same 64 bytes as the block, with the leading byte set to 4.
               Bytes b(64, 0);
               b[0] = 4;
               b[1] = 0x55;
               b[63] = 0x66;
               return b;
           }()}},
         false},
        {"GetCommandBlock5", [](ZtDeviceCommandSet& s) { s.GetCommandBlock5(out); }, {{kCmd, Ex(304, {0x05})}}, false},
        {"ReadRegisters",
         [](ZtDeviceCommandSet& s) {
             uint8_t data[8];
             // The register address goes out high byte first: 0x1234 becomes 0x12, 0x34, followed
             // by the length 3, after the two leading bytes 0xA1, 0x81.
             uint32_t length = 3;
             s.ReadRegisters(0x1234, data, &length);
         },
         {{kCmd, Ex(32, {0xA1, 0x81, 0x12, 0x34, 3})}},
         false},
        {"WriteRegisters",
         [](ZtDeviceCommandSet& s) {
             // Address 0x0102 is sent as 0x01, 0x02, the length 2 as a word at byte 4, and the two
             // data bytes at byte 8.
             const uint8_t data[2] = {9, 8};
             uint32_t length = 2;
             s.WriteRegisters(0x0102, data, &length);
         },
         {{kCmd, Ex(32, {0xA1, 0x04, 0x01, 0x02, 2, 0, 0, 0, 9, 8})}},
         false},
        {"DownloadData",
         [](ZtDeviceCommandSet& s) { s.DownloadData(download, sizeof download); },
         {{kCmd, Cmd8({0x0A, 0xA7})}},
         false},
        {"SendParameter",
         [](ZtDeviceCommandSet& s) { s.SendParameter(0x10030004, 5); },
         {{kParam, Ex(8, {}, {{0, 0x10030004}, {4, 5}})}},
         false},
        {"SendData",
         [](ZtDeviceCommandSet& s) {
             // SendData puts the caller's bytes on the parameter code as they are, with no header,
             // so the payload is exactly {1, 2, 3}.
             const uint8_t data[3] = {1, 2, 3};
             s.SendData(data, 3);
         },
         {{kParam, Bytes{1, 2, 3}}},
         false},
        {"SendParameterFlag",
         [](ZtDeviceCommandSet& s) { s.SendParameterFlag(0); },
         {{kParam, Ex(8, {}, {{0, 0x10020000}, {4, 1}})}},
         false},
        {"SetProxyDevice",
         [](ZtDeviceCommandSet& s) { s.SetProxyDevice(0x4141); },
         {{devcmd::kIoctlProxyDevice, Ex(4, {}, {{0, 0x200000}})}},
         true},
        {"GetBuildNumber",
         [](ZtDeviceCommandSet& s) {
             // The build-info requests carry no input bytes. Over kernel streaming nothing is sent
             // for them, and neither is anything sent for SetProxyDevice.
             uint32_t v;
             s.GetBuildNumber(&v);
         },
         {{devcmd::kIoctlBuildInfo, Bytes{}}},
         true},
        {"GetBuildInfoText",
         [](ZtDeviceCommandSet& s) { s.GetBuildInfoText(text); },
         {{devcmd::kIoctlBuildInfo, Bytes{}}},
         true},
    };
}

// One table checks the exact bytes of every operation on both transports. Any change to a
// command's layout must update its row here.
TEST_P(ZtDeviceCommandSetTest, EveryOperationSendsItsGoldenRequestBytes)
{
    for (const GoldenRow& row : GoldenTable()) {
        SCOPED_TRACE(row.name);
        // Both recorders are cleared before each row, so Sent() compares only the requests of the
        // current operation.
        script.ClearRecords();
        if (IsKs())
            rig.KsDriver()->ClearRecords();
        row.call(set);
        // Rows marked pciOnly must produce no request at all over kernel streaming, not merely
        // different bytes.
        if (IsKs() && row.pciOnly)
            EXPECT_TRUE(Sent().empty());
        else
            EXPECT_EQ(Sent(), row.requests);
    }
}

// Answers as the driver writes them, read through each kind of request.
struct ParseRow {
    // cls and cmd select which request the scripted answer replaces. The call returns the
    // operation's result and checks its outputs only when success is expected.
    const char* name;
    int cls, cmd;
    DeviceCommandAnswer answer;
    uint32_t expected;
    // Runs the operation; checks its outputs when it succeeded.
    std::function<uint32_t(ZtDeviceCommandSet&, bool ok)> call;
    // A value of -1 means the kernel streaming result is the same as the expected one.
    int ksExpected = -1;  // The result over kernel streaming when it differs.
};

std::vector<ParseRow> ParseTable()
{
    // This builds an answer with one word set at the given offset. Chained calls add more words, a
    // returned count or a failure.
    auto word = [](uint32_t at, uint32_t v) { return DeviceCommandAnswer().Word(at, v); };
    auto readB1 = [](uint32_t want) {
        return [want](ZtDeviceCommandSet& s, bool ok) {
            // The 0xEEEE sentinel shows whether the getter wrote its output. On failure the output
            // must stay untouched; on success it must hold the answered value.
            uint32_t v = 0xEEEE;
            const uint32_t r = s.GetValueB1(&v);
            EXPECT_EQ(v, ok ? want : 0xEEEEu);
            return r;
        };
    };
    auto flagA6 = [](uint32_t want) {
        return [want](ZtDeviceCommandSet& s, bool ok) {
            uint32_t v = 0xEEEE;
            const uint32_t r = s.GetFlagA6(&v);
            EXPECT_EQ(v, ok ? want : 0xEEEEu);
            return r;
        };
    };
    auto triple97 = [](uint32_t a0, uint32_t b0, uint32_t c0) {
        return [=](ZtDeviceCommandSet& s, bool ok) {
            uint32_t a = 0xEE, b = 0xEE, c = 0xEE;
            const uint32_t r = s.GetTriple97(&a, &b, &c);
            if (ok) {
                EXPECT_EQ(a, a0);
                EXPECT_EQ(b, b0);
                EXPECT_EQ(c, c0);
            }
            return r;
        };
    };
    // The caller asks for 2 registers. The length is checked even on failure because the reader
    // writes the answered length back before it rejects it, as the too-long row shows with 9.
    auto readRegs = [](Bytes want, uint32_t wantLength) {
        return [=](ZtDeviceCommandSet& s, bool ok) {
            uint8_t data[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
            // The requested length is 2, so the data comparison covers the first two bytes, which
            // must stay 0xEE when the read fails.
            uint32_t length = 2;
            const uint32_t r = s.ReadRegisters(0x10, data, &length);
            EXPECT_EQ(length, wantLength);
            EXPECT_EQ(Bytes(data, data + want.size()), want);
            (void)ok;
            return r;
        };
    };
    // The variable rows expect the answered word at bytes 4 to 7. Returned counts of 8 and 32
    // succeed, while 7, 0 and 33 fail, because 33 is larger than the 32-byte request. In
    // RegisterReadDataShort, a length of 2 at byte 4 puts the data at bytes 8 and 9; a returned
    // count of 9 covers only byte 8, so the read fails.
    return {
        // A variable exchange: the answer must cover the word at 4.
        {"VariableExact", 3, 0xB1, word(4, 0xCAFE).Returned(32), 0, readB1(0xCAFE)},
        {"VariableCoversWord", 3, 0xB1, word(4, 0xCAFE).Returned(8), 0, readB1(0xCAFE)},
        {"VariableShort", 3, 0xB1, word(4, 0xCAFE).Returned(7), 1, readB1(0)},
        {"VariableUnanswered", 3, 0xB1, word(4, 0xCAFE).Returned(0), 1, readB1(0)},
        {"VariableOverLong", 3, 0xB1, word(4, 0xCAFE).Returned(33), 1, readB1(0)},
        {"VariableFailed", 3, 0xB1, DeviceCommandAnswer().Fail(31), 1, readB1(0)},
        // A fixed exchange (zeroed 32 bytes): read when answered whole.
        // Taken without an answer (nothing returned; over kernel streaming
        // any word A other than the length) it succeeds with the flag not
        // set; a part answer over I/O controls fails.
        {"FixedExact", 3, 0xA6, word(4, 1).Returned(32), 0, flagA6(1)},
        {"FixedExactNotOne", 3, 0xA6, word(4, 2).Returned(32), 0, flagA6(0)},
        {"FixedUnanswered", 3, 0xA6, word(4, 1).Returned(0), 0, flagA6(0)},
        {"FixedShort", 3, 0xA6, word(4, 1).Returned(4), 1, flagA6(0), 0},
        {"FixedOverLong", 3, 0xA6, word(4, 1).Returned(40), 1, flagA6(0), 0},
        // The triple getters: 0 bytes is an answer of zeros.
        {"TripleEmpty", 3, 0x97, word(4, 5).Returned(0), 0, triple97(0, 0, 0)},
        {"TripleExact", 3, 0x97, word(4, 5).Word(8, 6).Word(12, 7).Returned(32), 0, triple97(5, 6, 7)},
        {"TripleShort", 3, 0x97, word(4, 5).Word(8, 6).Word(12, 7).Returned(12), 1, triple97(0, 0, 0)},
        // Registers: the length byte and the data it names.
        {"RegisterRead", 0xA1, 0x81, DeviceCommandAnswer().Bytes(4, {2, 0, 0, 0, 0xAB, 0xCD}).Returned(32), 0,
         readRegs({0xAB, 0xCD}, 2)},
        {"RegisterReadLengthTooLong", 0xA1, 0x81, DeviceCommandAnswer().Bytes(4, {9}).Returned(32), 1,
         readRegs({0xEE, 0xEE}, 9)},
        {"RegisterReadDataShort", 0xA1, 0x81, DeviceCommandAnswer().Bytes(4, {2, 0, 0, 0, 0xAB, 0xCD}).Returned(9), 1,
         readRegs({0xEE, 0xEE}, 2)},
        {"RegisterReadUnanswered", 0xA1, 0x81, DeviceCommandAnswer().Returned(0), 1, readRegs({0xEE, 0xEE}, 2)},
    };
}

// Each row's answer is installed alone for its class and command, so earlier rows cannot leak
// answers into later ones.
TEST_P(ZtDeviceCommandSetTest, AnswersAreReadOnlyAsFarAsTheDriverReturnedThem)
{
    for (const ParseRow& row : ParseTable()) {
        SCOPED_TRACE(row.name);
        script.ClearAnswers();
        script.SetAnswer(devcmd::kIoctlCommand, row.cls, row.cmd, row.answer);
        // The expected result doubles as the success flag passed to the row, so outputs are
        // checked only for rows expected to succeed on this transport.
        const uint32_t expected = IsKs() && row.ksExpected >= 0 ? uint32_t(row.ksExpected) : row.expected;
        EXPECT_EQ(row.call(set, expected == 0), expected);
    }
}

// A driver that takes every command and answers none (no bytes returned;
// over kernel streaming word A left as sent): the ping, plain and set
// commands succeed, GetFlagA6 reads a flag that is not set, a triple reads
// zeros, and readers that need answer bytes fail.
TEST_P(ZtDeviceCommandSetTest, ADriverThatAnswersNothingTakesCommands)
{
    // Class and command -1 make this answer apply to every command request: none of them returns
    // bytes.
    script.SetAnswer(kCmd, -1, -1, DeviceCommandAnswer().Returned(0));
    uint32_t word = 0xEEEE;
    uint8_t byte = 0xEE;
    uint32_t a = 0xEE, b = 0xEE, c = 0xEE;
    ZtCmdPair pair = {0xEE, 0xEE};
    ZtStreamFormat format = {};
    uint8_t data[8] = {};
    uint32_t length = 2;
    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t expected;
    };
    // Ping returns a flag and is mapped to 0 for true and 1 for false so that it fits the uint32
    // table.
    std::vector<Row> rows = {
        {"Ping", [&] { return set.Ping() ? 0u : 1u; }, 0},
        {"PingTimed", [&] { return set.PingTimed(&word); }, 0},
        {"SendCommand9", [&] { return set.SendCommand9(); }, 0},
        {"SendCommand8", [&] { return set.SendCommand8(1, 2); }, 0},
        {"SendCommand12", [&] { return set.SendCommand12(1, 2); }, 0},
        {"SetPair11", [&] { return set.SetPair11(1, 2); }, 0},
        {"SetConfigA9", [&] { return set.SetConfigA9(1); }, 0},
        {"SetConfigB3", [&] { return set.SetConfigB3(1, 2); }, 0},
        {"SendCommand1F", [&] { return set.SendCommand1F(); }, 0},
        {"SetSwitch", [&] { return set.SetSwitch(1, 0); }, 0},
        {"SetInverted26", [&] { return set.SetInverted26(1); }, 0},
        {"SetPair1E", [&] { return set.SetPair1E(1, 2); }, 0},
        {"SendText22", [&] { return set.SendText22("hi"); }, 0},
        {"SetBufferSetting", [&] { return set.SetBufferSetting(4); }, 0},
        {"SetLevel", [&] { return set.SetLevel(1, 0xFFFF0001, 0); }, 0},
        {"SetFixed15", [&] { return set.SetFixed15(-1.5f); }, 0},
        {"GetFlagA6",
         [&] {
             // The sentinel is reset before the call so that the check proves GetFlagA6 wrote 0
             // itself.
             word = 0xEEEE;
             const uint32_t r = set.GetFlagA6(&word);
             EXPECT_EQ(word, 0u);
             return r;
         },
         0},
        {"GetTriple97",
         [&] {
             const uint32_t r = set.GetTriple97(&a, &b, &c);
             EXPECT_EQ(a | b | c, 0u);
             return r;
         },
         0},
        {"GetValueB1", [&] { return set.GetValueB1(&word); }, 1},
        {"GetBufferSetting", [&] { return set.GetBufferSetting(&word); }, 1},
        {"GetPairA3", [&] { return set.GetPairA3(&pair); }, 1},
        {"GetStreamFormat", [&] { return set.GetStreamFormat(&format); }, 1},
        {"ReadRegisters", [&] { return set.ReadRegisters(0x10, data, &length); }, 1},
    };
    // These operations exist only on the kernel streaming command set, reached through the rig, so
    // they are added only for that transport.
    if (IsKs()) {
        ZtKSDeviceCommands& ks = *rig.Ks();
        rows.push_back({"SetFlag", [&] { return ks.SetFlag(1); }, 0});
        rows.push_back({"SetConfig3F", [&] { return ks.SetConfig3F(1); }, 0});
        rows.push_back({"SetStreamFormat", [&] { return ks.SetStreamFormat(&format); }, 0});
        rows.push_back({"GetFlagBD", [&] { return ks.GetFlagBD(&byte); }, 1});
    }
    // The rows capture format by reference and run later, so these values are what SetStreamFormat
    // sends even though they are set after the table is built.
    format.sampleRate = 48000.0f;
    format.bitsPerSample = 24;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script.ClearRecords();
        EXPECT_EQ(row.call(), row.expected);
        // Every row must reach the driver, whether it succeeds or fails, which shows that the
        // failures come from the missing answer and not from argument checks.
        EXPECT_FALSE(script.Requests().empty());
    }
}

TEST_P(ZtDeviceCommandSetTest, AnswersFillTheirOutputs)
{
    // The three answers set the rate (0x8B), the bits per sample (0x8C) and the buffer setting
    // (0x8A). These are the requests the format and buffer-time readers send.
    script.SetAnswer(kCmd, 3, 0x8B, DeviceCommandAnswer().Word(4, 48000));
    script.SetAnswer(kCmd, 3, 0x8C, DeviceCommandAnswer().Word(4, 24));
    script.SetAnswer(kCmd, 3, 0x8A, DeviceCommandAnswer().Word(4, 4));
    ZtStreamFormat format;
    // The bytes per frame follow from the channels and bits: 2 channels × 24 bits / 8 = 6. With 16
    // bits further down, the same sum gives 4.
    ASSERT_EQ(set.GetStreamFormat(&format), 0u);
    EXPECT_EQ(format.sampleRate, 48000.0f);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.bitsPerSample, 24u);
    EXPECT_EQ(format.bytesPerFrame, 6u);
    EXPECT_EQ(format.reserved1, 1u);
    EXPECT_EQ(format.reserved2, 1u);
    float time = -1;
    // With setting 4 at 48000 Hz, GetBufferTime and GetTimeForSetting(4) must agree on 15.268.
    // Switching to 44100 Hz and 16 bits gives 15.383.
    ASSERT_EQ(set.GetBufferTime(&time), 0u);
    EXPECT_FLOAT_EQ(time, 15.268f);
    EXPECT_FLOAT_EQ(set.GetTimeForSetting(4), 15.268f);
    script.SetAnswer(kCmd, 3, 0x8B, DeviceCommandAnswer().Word(4, 44100));
    script.SetAnswer(kCmd, 3, 0x8C, DeviceCommandAnswer().Word(4, 16));
    ASSERT_EQ(set.GetBufferTime(&time), 0u);
    EXPECT_FLOAT_EQ(time, 15.383f);
    ASSERT_EQ(set.GetStreamFormat(&format), 0u);
    EXPECT_EQ(format.bytesPerFrame, 4u);

    // The word is read as signed 16.16: 0xFFFE8000 is -98304, and -98304 / 65536 = -1.5.
    // SetFixed15 uses the same encoding in the golden table.
    script.SetAnswer(kCmd, 3, 0x95, DeviceCommandAnswer().Word(4, 0xFFFE8000));
    float fixed = 0;
    ASSERT_EQ(set.GetFixed95(0, &fixed), 0u);
    EXPECT_EQ(fixed, -1.5f);

    // Driver load: the sum of the two times does not wrap.
    script.SetAnswer(kCmd, 3, 0xA8, DeviceCommandAnswer().Word(4, 1).Word(8, 0xFFFFFFFF).Word(12, 9));
    // The words at 4 and 8 give the load. With 150 and 50 the expected 25 is 50 of their sum 200,
    // and a first word of 0 yields 0. With 1 and 0xFFFFFFFF, a 32-bit sum would wrap to 0, so the
    // test expects just under 100.
    float load = -1;
    ASSERT_EQ(set.GetDriverLoad(&load), 0u);
    EXPECT_GT(load, 99.0f);
    EXPECT_LE(load, 100.0f);
    script.SetAnswer(kCmd, 3, 0xA8, DeviceCommandAnswer().Word(4, 0).Word(8, 50).Word(12, 9));
    ASSERT_EQ(set.GetDriverLoad(&load), 0u);
    EXPECT_EQ(load, 0.0f);
    script.SetAnswer(kCmd, 3, 0xA8, DeviceCommandAnswer().Word(4, 150).Word(8, 50).Word(12, 9));
    ASSERT_EQ(set.GetDriverLoad(&load), 0u);
    EXPECT_FLOAT_EQ(load, 25.0f);

    // An answer of 300 returned bytes fills the caller's 300-byte block from the answer image, so
    // byte 4, not set in the answer, reads 0 instead of the 0xEE fill. A returned count of 301 is
    // refused with 1.
    script.SetAnswer(kCmd, 0x05, -1, DeviceCommandAnswer().Bytes(0, {5, 1, 2, 3}).Returned(300));
    uint8_t block[300];
    std::memset(block, 0xEE, sizeof block);
    ASSERT_EQ(set.GetCommandBlock5(block), 0u);
    EXPECT_EQ(Bytes(block, block + 5), (Bytes{5, 1, 2, 3, 0}));
    script.SetAnswer(kCmd, 0x05, -1, DeviceCommandAnswer().Returned(301));
    EXPECT_EQ(set.GetCommandBlock5(block), 1u);

    // SendParameter's result is the word the driver writes at byte 0, so 0x77 comes back as the
    // result. A failed request gives the layer result 5 instead.
    script.SetAnswer(kParam, -1, -1, DeviceCommandAnswer().Word(0, 0x77));
    EXPECT_EQ(set.SendParameter(1, 2), 0x77u);
    script.SetAnswer(kParam, -1, -1, DeviceCommandAnswer().Fail(31));
    EXPECT_EQ(set.SendParameter(1, 2), 5u);

    // A 100-byte pattern (i × 7, truncated to a byte) answers the 0x0A, 0xA7 command. DownloadData
    // must copy it whole into the caller's buffer.
    Bytes image(100);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7);
    script.SetAnswer(kCmd, 0x0A, 0xA7, DeviceCommandAnswer().Bytes(0, image));
    uint8_t download[100] = {};
    ASSERT_EQ(set.DownloadData(download, sizeof download), 0u);
    EXPECT_EQ(Bytes(download, download + 100), image);
}

// Layer results: 0 success, 1 request failed, 2 bad register arguments, 4
// null pointer or argument out of range, 5 parameter request failed.
TEST_P(ZtDeviceCommandSetTest, LayerResults)
{
    // The buffer has room for 9 bytes so that the length-9 register calls are refused by their
    // length check, not by the size of the buffer.
    uint8_t data[9] = {};
    uint32_t nine = 9;
    uint32_t two = 2;
    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t expected;
        bool sends;
    };
    // NaN and both infinities have no 16.16 form. The integer part must lie between -32768 and
    // 32767, so -32768 and 32767.99 pass while 32768 and -32769 are refused.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Row> rows = {
        {"CommandOK", [&] { return set.SendCommand9(); }, 0, true},
        {"ReadRegistersLength9", [&] { return set.ReadRegisters(0, data, &nine); }, 2, false},
        {"ReadRegistersNullData", [&] { return set.ReadRegisters(0, nullptr, &two); }, 2, false},
        {"WriteRegistersLength9", [&] { return set.WriteRegisters(0, data, &nine); }, 2, false},
        {"PingTimedNull", [&] { return set.PingTimed(nullptr); }, 2, false},
        {"SetLevelChannel2", [&] { return set.SetLevel(2, 0, 0); }, 4, false},
        {"SetLevel2Channel2", [&] { return set.SetLevel2(2, 0, 1); }, 4, false},
        {"SetBufferSetting0", [&] { return set.SetBufferSetting(0); }, 4, false},
        {"SetBufferSetting21", [&] { return set.SetBufferSetting(21); }, 4, false},
        {"GetStreamFormatNull", [&] { return set.GetStreamFormat(nullptr); }, 4, false},
        {"GetPairA3Null", [&] { return set.GetPairA3(nullptr); }, 4, false},
        {"GetPairA4Null", [&] { return set.GetPairA4(nullptr, &two); }, 1, false},
        {"GetTriple97NullB", [&] { return set.GetTriple97(&two, nullptr, nullptr); }, 1, false},
        {"GetFixed95Null", [&] { return set.GetFixed95(0, nullptr); }, 1, false},
        {"GetTxDoneTimingNull", [&] { return set.GetTxDoneTiming(&two, nullptr, &two); }, 1, false},
        {"SendText22Null", [&] { return set.SendText22(nullptr); }, 4, false},
        {"SendCommand4Null", [&] { return set.SendCommand4(nullptr); }, 4, false},
        {"DownloadDataTooLong", [&] { return set.DownloadData(data, 0x40F01); }, 4, false},
        {"DownloadDataNull", [&] { return set.DownloadData(nullptr, 4); }, 4, false},
        {"SendDataNull", [&] { return set.SendData(nullptr, 4); }, 4, false},
        {"GetBuildNumberNull", [&] { return set.GetBuildNumber(nullptr); }, 4, false},
        // Level setters: what does not convert to signed 16.16 is refused.
        {"SetFixed15NaN", [&] { return set.SetFixed15(nan); }, 4, false},
        {"SetFixed15Infinity", [&] { return set.SetFixed15(inf); }, 4, false},
        {"SetFixed15MinusInfinity", [&] { return set.SetFixed15(-inf); }, 4, false},
        {"SetFixed15TooLarge", [&] { return set.SetFixed15(32768.0f); }, 4, false},
        {"SetFixed15TooSmall", [&] { return set.SetFixed15(-32769.0f); }, 4, false},
        {"SetFixed15Smallest", [&] { return set.SetFixed15(-32768.0f); }, 0, true},
        {"SetFixed15Largest", [&] { return set.SetFixed15(32767.99f); }, 0, true},
    };
    // Each row is also checked for whether it reached the driver: every argument error must be
    // caught before any request is sent.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script.ClearRecords();
        EXPECT_EQ(row.call(), row.expected);
        EXPECT_EQ(!script.Requests().empty(), row.sends);
    }

    // Failures of the driver: 1, and 5 for parameter requests.
    script.SetAnswer(kCmd, -1, -1, DeviceCommandAnswer().Fail(31));
    // With both codes failing, command requests report 1 and parameter requests report 5, and Ping
    // turns the failure into false.
    script.SetAnswer(kParam, -1, -1, DeviceCommandAnswer().Fail(31));
    EXPECT_EQ(set.SendCommand9(), 1u);
    EXPECT_EQ(set.SetBufferSetting(4), 1u);
    EXPECT_EQ(set.SendParameterFlag(1), 5u);
    const uint8_t bytes[2] = {1, 2};
    EXPECT_EQ(set.SendData(bytes, 2), 5u);
    EXPECT_FALSE(set.Ping());
}

// The getters are run against an empty answer and a full one. AD fails with 1 when nothing is
// returned, while 97 and AC treat an empty answer as zeros.
TEST_P(ZtDeviceCommandSetTest, TripleGettersLeaveANullThirdOutputAlone)
{
    using Getter = std::function<uint32_t(uint32_t*, uint32_t*, uint32_t*)>;
    struct Row {
        const char* name;
        Getter get;
        bool emptyIsZero;
    };
    const std::vector<Row> rows = {
        {"97", [&](uint32_t* a, uint32_t* b, uint32_t* c) { return set.GetTriple97(a, b, c); }, true},
        {"AC", [&](uint32_t* a, uint32_t* b, uint32_t* c) { return set.GetTripleAC(a, b, c); }, true},
        {"AD", [&](uint32_t* a, uint32_t* b, uint32_t* c) { return set.GetTripleAD(a, b, c); }, false},
    };
    for (const Row& row : rows) {
        for (uint32_t returned : {0u, 32u}) {
            SCOPED_TRACE(std::string(row.name) + (returned ? " answered" : " empty"));
            script.ClearAnswers();
            // Class 3 with command -1 answers all three getters with the words 1, 2 and 3 at bytes
            // 4, 8 and 12.
            script.SetAnswer(kCmd, 3, -1, DeviceCommandAnswer().Word(4, 1).Word(8, 2).Word(12, 3).Returned(returned));
            uint32_t a = 0xEE, b = 0xEE;
            const uint32_t r = row.get(&a, &b, nullptr);
            // The third output is null in every call here, so only a and b are checked, and the
            // call must not fail for that reason.
            if (returned == 0 && !row.emptyIsZero) {
                EXPECT_EQ(r, 1u);
                continue;
            }
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(a, returned ? 1u : 0u);
            EXPECT_EQ(b, returned ? 2u : 0u);
        }
    }
}

TEST_P(ZtDeviceCommandSetTest, RegistersReadBackWhatWasWritten)
{
    // The scripted driver keeps a register image, so a write followed by a read at the same
    // address must round-trip the five bytes.
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    uint32_t length = 5;
    ASSERT_EQ(set.WriteRegisters(0x2000, data, &length), 0u);
    EXPECT_EQ(length, 5u);
    // The image is checked directly as well as through ReadRegisters, so a read that merely echoed
    // the caller's buffer could not pass.
    EXPECT_EQ(script.Registers(0x2000, 5), (Bytes{1, 2, 3, 4, 5}));
    uint8_t back[8] = {};
    length = 5;
    ASSERT_EQ(set.ReadRegisters(0x2000, back, &length), 0u);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(Bytes(back, back + 5), (Bytes{1, 2, 3, 4, 5}));
}

TEST_P(ZtDeviceCommandSetTest, PingTimedLeavesTicksAtZeroWhenTheCommandFails)
{
    // With no answer installed, the timed ping succeeds on both transports.
    uint32_t ticks = 0xEEEE;
    EXPECT_EQ(set.PingTimed(&ticks), 0u);
    // Once the ping command fails, PingTimed returns 1 and writes 0 ticks over the sentinel
    // instead of leaving it, and Ping reports false.
    script.SetAnswer(kCmd, 0x01, -1, DeviceCommandAnswer().Fail(31));
    ticks = 0xEEEE;
    EXPECT_EQ(set.PingTimed(&ticks), 1u);
    EXPECT_EQ(ticks, 0u);
    EXPECT_FALSE(set.Ping());
}

// Every TEST_P above runs once over the PCI transport and once over kernel streaming, named by
// TransportName so that failures show which transport broke.
INSTANTIATE_TEST_SUITE_P(Transports, ZtDeviceCommandSetTest,
                         ::testing::Values(CommandTransport::Pci860, CommandTransport::KernelStreaming),
                         [](const ::testing::TestParamInfo<CommandTransport>& info) {
                             return zttest::TransportName(info.param);
                         });

}  // namespace
