// ZtTextsCodesOrdersTest.cpp (host only): texts, result codes and orders
// that drivers, callers and readers of the debugger output take as they
// stand, as the rows of one table: the command transport's trace of a
// request without device (the ASIO transport writes none), a null output
// to the buffer setting or to a value read on the three controllers with
// an audio-control service, the order in which the controllers on the
// kernel-streaming driver build their services, and the file and line the
// threaded queue's destructor report names. Each row renders what it
// observes as text and compares it whole; the trace and the report exist
// in the debug configuration only, and their rows are skipped elsewhere.
#include <gtest/gtest.h>
#include <windows.h>

#include <ztmachine/Machine.h>
#include <ztmachine/peers/KsAudioDriver.h>
#include <ztmachine/peers/Pci860Driver.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KsControllerRig.h"
#include "ztdmthreadmsgqueue.h"
#include "ztksasio.h"
#include "ztksdrvio.h"
#include "ztpellarcontrol.h"
#include "ztpellarcontrol2.h"
#include "ztravocontrol.h"

namespace {

#if defined(_DEBUG)
const bool kDebug = true;
#else
const bool kDebug = false;
#endif

const char kTransportName[] = "Zantro Test Velk";
const char kRavoName[] = "Zantro VelkRavo Desk";
const uint32_t kRavoAltAppId = 0x7D010008;     // Direct MIDI on the alternative set.
const uint32_t kPellar2AltAppId = 0x7D01000F;  // Direct MIDI on the alternative set.

class ZtTextsCodesOrders;

// One row: what produce observes, rendered as text, equals expected.
struct Row {
    const char* name;
    std::string (*produce)(ZtTextsCodesOrders&);
    std::string expected;
    bool debugOnly;  // What it checks exists in the debug configuration only.
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08X", unsigned(value));
    return text;
}

// The lines of the debugger output text (each with its "\n") that hold
// what, less the trace's prefix: whether a text gets it depends on what
// the process traced before.
std::string TraceLinesWith(const std::string& text, const std::string& what)
{
    const std::string prefix = "ZtDM: ";
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0)
            line.erase(0, prefix.size());
        if (line.find(what) != std::string::npos)
            out += line;
        start = end;
    }
    return out;
}

std::string Padded(const std::string& text, size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

// A request on each kernel-streaming transport.
bool CommandRequest()
{
    ZtKSDrvIO io(kTransportName);
    uint8_t buffer[8] = {0x09};
    return io.ExchangeFixed(kZtCmdIoctlCommand, buffer, sizeof buffer);
}

bool AsioRequest()
{
    ZtKSASIO asio(kTransportName);
    return asio.Send(15);
}

// The outputs of the audio-control service's reads, null.
uint32_t NullBufferSetting(ZtPLAudioService& audio)
{
    return audio.GetBufferSetting(nullptr);
}

uint32_t NullValue0(ZtPLAudioService& audio)
{
    return audio.GetValue(nullptr, 0);
}

uint32_t NullValue1(ZtPLAudioService& audio)
{
    return audio.GetValue(nullptr, 1);
}

void IgnoreMessage(void*, uint32_t, uint32_t, uint32_t) {}

// The line of the report the threaded queue's destructor writes when its
// worker ended by the quit message and nobody stopped it, that starts
// with "\t" tag ":\t"; the whole debugger output when there is none.
std::string QueueReportLine(const std::string& tag)
{
    ZtDMThreadMsgQueue queue;
    if (!queue.Create(&IgnoreMessage, nullptr) || !queue.Start() || !queue.Post(ZtDMThreadMsgQueue::kQuitMessage, 0, 0))
        return "<queue did not start>";
    while (queue.IsRunning())
        SwitchToThread();
    ztm::Machine::Get().ClearDebugOutput();
    queue.Create(&IgnoreMessage, nullptr);  // Deletes the old queue.
    const std::string output = ztm::Machine::Get().DebugOutput();
    const std::string head = "\n\t" + tag + ":\t";
    const size_t at = output.find(head);
    if (at == std::string::npos)
        return output;
    const size_t end = output.find('\n', at + 1);
    return output.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

class ZtTextsCodesOrders : public zttest::KsControllerTest, public ::testing::WithParamInterface<Row> {
public:
    // A request on a transport whose device went: what it returned and the
    // lines it traced that say initialization was not OK.
    std::string RequestWithoutDevice(bool (*request)())
    {
        ztm::UsbNodeSpec spec;
        spec.productId = 0x4A11;
        spec.description = kTransportName;
        fKs.Plug(spec);
        fKs.Unplug();
        ztm::Machine::Get().ClearDebugOutput();
        const bool ok = request();
        return std::string("returned=") + (ok ? "true" : "false") +
               " trace=" + TraceLinesWith(DebugOutput(), "initialization not OK");
    }

    // The controllers with an audio-control service: the one on the older
    // audio driver and the two on the kernel-streaming driver, which share
    // its audio-control service.
    enum class Controller { Pellar, Pellar2, Ravo };

    // call on the audio-control service of a controller with its link
    // open: its result and how many requests the driver took for it.
    std::string AudioCall(Controller which, uint32_t (*call)(ZtPLAudioService&))
    {
        std::unique_ptr<ztm::Pci860Driver> older;
        std::unique_ptr<ZtAudioControlBase> control;
        ztm::DeviceCommandScript* script = &fScript;
        char name[ZtPellarControl2::kNameSize];
        ZtPellarControl2::BuildLinkName(0x4143, name);
        switch (which) {
        case Controller::Pellar:
            older = std::make_unique<ztm::Pci860Driver>();
            script = &older->Commands();
            control = std::make_unique<ZtPellarControl>(0x4141);
            break;
        case Controller::Pellar2:
            PlugKs(name, 0x4143);
            control = std::make_unique<ZtPellarControl2>(0x4143, 0);
            break;
        case Controller::Ravo:
            PlugKs(name, 0x4143);
            control = std::make_unique<ZtRavoControl>(name, 0);
            break;
        }
        if (!control->AcquireService(kZtServicePLAudio, nullptr))
            return "<audio control not acquired>";
        script->ClearRecords();
        const uint32_t code = call(*control);
        const size_t requests = script->Requests().size();
        control->ReleaseService(kZtServicePLAudio);
        return "code=" + Hex(code) + " requests=" + std::to_string(requests);
    }

    // The order in which the amp modeller's controller builds services 0,
    // 1, 5, 7, 8, 9 and 11.
    std::string RavoServiceOrder(uint32_t appId)
    {
        const auto make = [&] { return std::make_unique<zttest::ServiceEntries<ZtRavoControl>>(kRavoName, appId); };
        return Rendered(ServiceBuildOrder(kRavoName, 0x4250, make, {0, 1, 5, 7, 8, 9, 11}));
    }

    // The order in which the guitar interface's controller on the
    // kernel-streaming driver builds services 1, 5, 7, 8, 9 and 11 (direct
    // MIDI, whichever service it is for the product).
    std::string Pellar2ServiceOrder(uint16_t productId, uint32_t appId)
    {
        char name[ZtPellarControl2::kNameSize];
        ZtPellarControl2::BuildLinkName(productId, name);
        const auto make = [&] { return std::make_unique<zttest::ServiceEntries<ZtPellarControl2>>(productId, appId); };
        return Rendered(ServiceBuildOrder(name, productId, make, {1, 5, 7, 8, 9, 11}));
    }

private:
    void PlugKs(const char* description, uint16_t productId)
    {
        ztm::UsbNodeSpec spec;
        spec.productId = productId;
        spec.description = description;
        fKs.Plug(spec);
    }

    static std::string Rendered(const std::vector<uint32_t>& ids)
    {
        std::string out;
        for (uint32_t id : ids)
            out += (out.empty() ? "" : " ") + std::to_string(id);
        return out;
    }
};

using F = ZtTextsCodesOrders;

TEST_P(ZtTextsCodesOrders, Holds)
{
    const Row& row = GetParam();
    if (row.debugOnly && !kDebug)
        GTEST_SKIP() << "it exists in the debug configuration";
    EXPECT_EQ(row.expected, row.produce(*this));
}

// A null output is a failed command, not a bad argument, and sends nothing.
const char kNullOutput[] = "code=0x80007002 requests=0";
const char kRavoOrder[] = "0 11 1 9 5 8 7";
const char kPellar2Order[] = "11 9 1 5 8 7";

INSTANTIATE_TEST_SUITE_P(
    Rows, ZtTextsCodesOrders,
    ::testing::Values(
        // The command transport traces its own text (a debug-configuration
        // trace); the ASIO transport, built on the same look-up, none.
        Row{"KsDrvIOTraceText", [](F& t) { return t.RequestWithoutDevice(&CommandRequest); },
            "returned=false trace=Failed in ZtKSDrvIO - initialization not OK or buffers invalid.\n", true},
        Row{"AsioTraceNone", [](F& t) { return t.RequestWithoutDevice(&AsioRequest); }, "returned=false trace=", false},

        Row{"PellarNullBufferSetting", [](F& t) { return t.AudioCall(F::Controller::Pellar, &NullBufferSetting); },
            kNullOutput, false},
        Row{"PellarNullValue0", [](F& t) { return t.AudioCall(F::Controller::Pellar, &NullValue0); }, kNullOutput,
            false},
        Row{"PellarNullValue1", [](F& t) { return t.AudioCall(F::Controller::Pellar, &NullValue1); }, kNullOutput,
            false},
        Row{"Pellar2NullBufferSetting", [](F& t) { return t.AudioCall(F::Controller::Pellar2, &NullBufferSetting); },
            kNullOutput, false},
        Row{"Pellar2NullValue0", [](F& t) { return t.AudioCall(F::Controller::Pellar2, &NullValue0); }, kNullOutput,
            false},
        Row{"Pellar2NullValue1", [](F& t) { return t.AudioCall(F::Controller::Pellar2, &NullValue1); }, kNullOutput,
            false},
        Row{"RavoNullBufferSetting", [](F& t) { return t.AudioCall(F::Controller::Ravo, &NullBufferSetting); },
            kNullOutput, false},
        Row{"RavoNullValue0", [](F& t) { return t.AudioCall(F::Controller::Ravo, &NullValue0); }, kNullOutput, false},
        Row{"RavoNullValue1", [](F& t) { return t.AudioCall(F::Controller::Ravo, &NullValue1); }, kNullOutput, false},

        // The order in which the services' constructors look the device up
        // (the services are given in ascending order, so a look-up that did
        // not tell them apart would not pass); the application id only
        // moves direct MIDI to the alternative set.
        Row{"RavoServiceOrder", [](F& t) { return t.RavoServiceOrder(0); }, kRavoOrder, false},
        Row{"RavoServiceOrderAltApp", [](F& t) { return t.RavoServiceOrder(kRavoAltAppId); }, kRavoOrder, false},
        // Direct MIDI's place is the same whichever service it is.
        Row{"Pellar2ServiceOrderGuitarMidi", [](F& t) { return t.Pellar2ServiceOrder(0x4143, 0); }, kPellar2Order,
            false},
        Row{"Pellar2ServiceOrderGuitarMidiAltApp", [](F& t) { return t.Pellar2ServiceOrder(0x4750, kPellar2AltAppId); },
            kPellar2Order, false},
        Row{"Pellar2ServiceOrderHarlixMidi", [](F& t) { return t.Pellar2ServiceOrder(0x414B, 0); }, kPellar2Order,
            false},

        // The report names the queue header's position, whatever line of
        // the source deletes the queue.
        Row{"QueueReportFile", [](F&) { return QueueReportLine("File"); },
            "\tFile:\t" + Padded("ztdevmgr/source/win/ztdmthreadedqueue.h", 128) + "\n", true},
        Row{"QueueReportLine", [](F&) { return QueueReportLine("Line"); }, "\tLine:\t" + Padded("131", 32) + "\n",
            true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
