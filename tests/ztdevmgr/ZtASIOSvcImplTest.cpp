// ZtASIOSvcImplTest.cpp (host only): the ASIO settings service against the
// simulated kernel-streaming driver: the text buffer's limit, the pair
// requests and their order, the switch, the property set every request
// goes to, and replies that are refused, short or garbled.
#include <gtest/gtest.h>

#include <ztdmresults.h>
#include <ztmachine/peers/KsAudioDriver.h>

#include <cstring>
#include <string>
#include <vector>

#include "KsServiceRig.h"
#include "ztasiosvcimpl.h"
#include "ztkmsgclient.h"

namespace {

namespace ks = ztm::ks;
using ztm::KsFault;

// Runs the ASIO settings service against the simulated kernel-streaming driver and checks each
// call's result together with the ids of the requests the driver recorded on the ASIO set. Each
// test builds a ZtASIOSvcImpl for the test device that the fixture plugged, and ClearRecords
// before a case makes AsioIds hold only that case's requests. Faults and queued replies are set on
// the driver before the call they should hit, so the list of ids sent shows where a sequence
// stopped. Ids keeps the records' order, so every comparison checks the order of requests as well
// as their number.
std::vector<uint32_t> Ids(const std::vector<ztm::KsRequestRecord>& records)
{
    std::vector<uint32_t> ids;
    for (const auto& r : records)
        ids.push_back(r.id);
    return ids;
}

// AsioIds takes every request on the ASIO set, whatever its id, in the order the driver received
// them.
class ZtASIOSvcImplTest : public zttest::KsServiceTest {
protected:
    std::vector<uint32_t> AsioIds() const { return Ids(RequestsOn(ks::AsioSet())); }
};

TEST_F(ZtASIOSvcImplTest, TextBufferBelow129BytesIsRefusedWithoutARequest)
{
    ZtASIOSvcImpl asio(zttest::kKsDevice, KSPROPSETID_ZtASIO);
    ASSERT_TRUE(asio.IsInitialised());
    fDriver.SetAsioDriverText("Zantro Modeller ASIO");
    struct Case {
        uint32_t size;
        uint32_t result;
        size_t requests;
    };
    // Sizes 0 and 128 fail before anything reaches the driver; 129 is the smallest size accepted,
    // and a larger buffer still costs only one request.
    const Case cases[] = {
        {0, kZtDMErrBufferTooSmall, 0},
        {128, kZtDMErrBufferTooSmall, 0},
        {129, kZtDMOK, 1},
        {4096, kZtDMOK, 1},
    };
    for (const Case& c : cases) {
        fDriver.ClearRecords();
        // The extra byte keeps data() pointing at real storage even in the size-0 case.
        std::vector<char> buffer(c.size + 1, 'x');
        EXPECT_EQ(c.result, asio.GetString(buffer.data(), c.size)) << c.size;
        EXPECT_EQ(c.requests, AsioIds().size()) << c.size;
        if (c.result == kZtDMOK) {
            EXPECT_STREQ("Zantro Modeller ASIO", buffer.data()) << c.size;
            EXPECT_EQ(std::vector<uint32_t>{18}, AsioIds());
        }
    }
    // A null buffer is refused even when its size would pass.
    EXPECT_EQ(kZtDMErrBadArgument, asio.GetString(nullptr, 129));
}

// The driver's text as a garbled reply gives it: at most 127 characters,
// never past the bytes the driver returned.
TEST_F(ZtASIOSvcImplTest, TextIsBoundedByTheBufferAndTheReply)
{
    ZtASIOSvcImpl asio(zttest::kKsDevice, KSPROPSETID_ZtASIO);
    std::vector<uint8_t> unterminated(292, 'A');
    struct Case {
        std::vector<uint8_t> reply;
        uint32_t returned;
        uint32_t result;
        std::string text;
    };
    std::vector<uint8_t> shortText(292, 0);
    std::memset(shortText.data() + 36, 'B', 10);
    // Text starts at byte 36 of the reply, so a returned count of 40 leaves 4 text bytes, 36
    // leaves none, and 35 does not even reach the text and fails; shortText's zero after its ten
    // Bs ends the text there.
    const Case cases[] = {
        {unterminated, 292, kZtDMOK, std::string(127, 'A')},
        {unterminated, 40, kZtDMOK, "AAAA"},  // Only 4 text bytes came back.
        {unterminated, 36, kZtDMOK, ""},
        {unterminated, 35, kZtDMErrASIORequest, ""},
        {shortText, 292, kZtDMOK, std::string(10, 'B')},
    };
    for (const Case& c : cases) {
        fDriver.QueueAsioReply(18, c.reply, c.returned);
        char buffer[300];
        std::memset(buffer, 'z', sizeof(buffer));
        ASSERT_EQ(c.result, asio.GetString(buffer, sizeof(buffer))) << c.returned;
        if (c.result == kZtDMOK) {
            EXPECT_EQ(c.text, std::string(buffer)) << c.returned;
            // Index 129 keeps its 'z', so even a 300-byte buffer and a 292-byte unterminated reply
            // write nothing at or past it.
            EXPECT_EQ('z', buffer[129]);
        }
    }
}

TEST_F(ZtASIOSvcImplTest, PairIsReadFromTheBufferRecordAndTheCurrentFormat)
{
    ZtASIOSvcImpl asio(zttest::kKsDevice, KSPROPSETID_ZtASIO);
    uint32_t first = 0, second = 0;
    // GetPair sends 20 for the buffer record, then 12 for the current format; 24 and 256 are what
    // the simulated driver answers by default.
    ASSERT_EQ(kZtDMOK, asio.GetPair(&first, &second));
    EXPECT_EQ(24u, first);    // Word size.
    EXPECT_EQ(256u, second);  // Word 2 of the buffer record.
    EXPECT_EQ((std::vector<uint32_t>{20, 12}), AsioIds());

    fDriver.ClearRecords();
    // SetPair sends 11 before 19, and the next GetPair reads back the values set.
    ASSERT_EQ(kZtDMOK, asio.SetPair(16, 512));
    EXPECT_EQ((std::vector<uint32_t>{11, 19}), AsioIds());
    ASSERT_EQ(kZtDMOK, asio.GetPair(&first, &second));
    EXPECT_EQ(16u, first);
    EXPECT_EQ(512u, second);
    EXPECT_EQ(kZtDMErrBadArgument, asio.GetPair(nullptr, &second));
    EXPECT_EQ(kZtDMErrBadArgument, asio.GetPair(&first, nullptr));
}

// A failing first request stops the pair; a reply too short for the words
// taken is a failure, not zeros read as the driver's answer.
TEST_F(ZtASIOSvcImplTest, PairRequestsFailInOrder)
{
    ZtASIOSvcImpl asio(zttest::kKsDevice, KSPROPSETID_ZtASIO);
    // Non-zero bytes, so a short reply wrongly accepted would leave values other than the
    // sentinels.
    std::vector<uint8_t> words(292, 0);
    words[0] = 7;
    words[4] = 8;
    words[8] = 9;
    struct Case {
        const char* what;
        KsFault fault;
        uint32_t faultId;
        uint32_t shortId;
        uint32_t returned;
        std::vector<uint32_t> sent;
    };
    // Refusing 20 keeps 12 from being sent; a returned count of 8 for 20 or 4 for 12 is too short
    // for the words read and fails like a refusal.
    const Case cases[] = {
        {"record refused", KsFault::Refuse, 20, 0, 0, {20}},
        {"format refused", KsFault::Refuse, 12, 0, 0, {20, 12}},
        {"record short", KsFault::None, 0, 20, 8, {20}},
        {"format short", KsFault::None, 0, 12, 4, {20, 12}},
        {"record one byte short", KsFault::WrongReturnedCount, 20, 0, 0, {20, 12}},
    };
    for (const Case& c : cases) {
        fDriver.ClearRecords();
        if (c.fault != KsFault::None)
            fDriver.InjectFault(c.fault, int(c.faultId), 1, ks::AsioSet());
        if (c.shortId)
            fDriver.QueueAsioReply(c.shortId, words, c.returned);
        // The sentinels show that a failed GetPair leaves both outputs as they were.
        uint32_t first = 0xAAAA, second = 0xBBBB;
        const uint32_t result = asio.GetPair(&first, &second);
        EXPECT_EQ(c.sent, AsioIds()) << c.what;
        if (c.fault == KsFault::WrongReturnedCount) {
            // 291 bytes still hold the three words taken.
            EXPECT_EQ(kZtDMOK, result) << c.what;
            continue;
        }
        EXPECT_EQ(kZtDMErrASIORequest, result) << c.what;
        EXPECT_EQ(0xAAAAu, first) << c.what;
        EXPECT_EQ(0xBBBBu, second) << c.what;
    }

    const struct {
        uint32_t refused;
        std::vector<uint32_t> sent;
    } sets[] = {{11, {11}}, {19, {11, 19}}};
    for (const auto& c : sets) {
        fDriver.ClearRecords();
        fDriver.InjectFault(KsFault::Refuse, int(c.refused), 1, ks::AsioSet());
        EXPECT_EQ(kZtDMErrASIORequest, asio.SetPair(1, 2)) << c.refused;
        EXPECT_EQ(c.sent, AsioIds()) << c.refused;
    }
}

TEST_F(ZtASIOSvcImplTest, FlagSwitchesOnForAnyNonZeroValue)
{
    ZtASIOSvcImpl asio(zttest::kKsDevice, KSPROPSETID_ZtASIO);
    const struct {
        uint8_t flag;
        uint32_t id;
        bool on;
    } cases[] = {{1, 15, true}, {0, 16, false}, {2, 15, true}, {0xFF, 15, true}};
    for (const auto& c : cases) {
        fDriver.ClearRecords();
        EXPECT_EQ(kZtDMOK, asio.SetFlag(c.flag)) << int(c.flag);
        EXPECT_EQ(std::vector<uint32_t>{c.id}, AsioIds()) << int(c.flag);
        EXPECT_EQ(c.on, fDriver.Asio().SwitchOn()) << int(c.flag);
    }
    // The refused switch-off request is reported as a failure.
    fDriver.InjectFault(KsFault::Refuse, 16, 1, ks::AsioSet());
    EXPECT_EQ(kZtDMErrASIORequest, asio.SetFlag(0));
}

// Whatever set the owner gives, the requests go to the ASIO set with the
// get flag, in the request size of each id.
TEST_F(ZtASIOSvcImplTest, RequestsAlwaysUseTheASIOSet)
{
    // The meter set is passed on purpose: the requests below must still go to the ASIO set.
    ZtASIOSvcImpl asio(zttest::kKsDevice, KSPROPSETID_ZtMeter);
    char text[129];
    uint32_t a = 0, b = 0;
    ASSERT_EQ(kZtDMOK, asio.GetString(text, sizeof(text)));
    ASSERT_EQ(kZtDMOK, asio.GetPair(&a, &b));
    ASSERT_EQ(kZtDMOK, asio.SetPair(a, b));
    ASSERT_EQ(kZtDMOK, asio.SetFlag(1));
    const auto records = fDriver.Requests();
    ASSERT_EQ(6u, records.size());
    // Gets carry 24 bytes of input and sets 32; every request asks for 292 bytes of output.
    const std::vector<std::pair<uint32_t, size_t>> expected = {{18, 24}, {20, 24}, {12, 24},
                                                               {11, 32}, {19, 32}, {15, 24}};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(ks::AsioSet(), records[i].set) << i;
        EXPECT_EQ(1u, records[i].flags) << i;
        EXPECT_EQ(expected[i].first, records[i].id) << i;
        EXPECT_EQ(expected[i].second, records[i].input.size()) << i;
        EXPECT_EQ(292u, records[i].outputLength) << i;
    }
    // SetPair(a, b) was given a = 24 from GetPair, and that first value sits at byte 24 of request
    // 11's input.
    EXPECT_EQ(24u, records[3].input[24]);
}

TEST_F(ZtASIOSvcImplTest, ADeviceNotFoundIsLookedForAgainByEachRequest)
{
    // With the driver unplugged at construction the service starts uninitialised and its requests
    // fail; after plugging, the next request finds the device without building the service again.
    fDriver.Unplug();
    ZtASIOSvcImpl asio(zttest::kKsDevice, KSPROPSETID_ZtASIO);
    EXPECT_FALSE(asio.IsInitialised());
    EXPECT_EQ(kZtDMErrASIORequest, asio.SetFlag(1));
    ztm::UsbNodeSpec spec;
    spec.productId = 0x4250;
    spec.description = zttest::kKsDevice;
    fDriver.Plug(spec);
    EXPECT_EQ(kZtDMOK, asio.SetFlag(1));
    EXPECT_TRUE(fDriver.Asio().SwitchOn());
}

}  // namespace
