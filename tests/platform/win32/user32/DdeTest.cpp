// DdeTest.cpp (host only): the DDE client calls against the machine's DDE
// servers: none by default, so a connection fails.
#include "PlatformTest.h"

#include <ddeml.h>
#include <ztmachine/Shell.h>

using namespace zttest;

namespace {

// Callback for the DDEML instance. It returns no data for every notification it gets.
HDDEDATA CALLBACK NoAnswer(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR)
{
    return nullptr;
}

class DdeTest : public PlatformTest {
protected:
    void SetUp() override
    {
        // Registers as a client only. The two string handles below belong to fInstance, and a
        // failing ASSERT here returns from SetUp early.
        ASSERT_EQ(UINT(DMLERR_NO_ERROR), DdeInitializeW(&fInstance, NoAnswer, APPCMD_CLIENTONLY, 0));
        fService = DdeCreateStringHandleW(fInstance, W(u"Server"), CP_WINUNICODE);
        fTopic = DdeCreateStringHandleW(fInstance, W(u"Topic"), CP_WINUNICODE);
        ASSERT_TRUE(fService && fTopic);
    }
    // Both string handles are freed while fInstance is still initialized, because they were
    // created on that instance.
    void TearDown() override
    {
        EXPECT_TRUE(DdeFreeStringHandle(fInstance, fService));
        EXPECT_TRUE(DdeFreeStringHandle(fInstance, fTopic));
        EXPECT_TRUE(DdeUninitialize(fInstance));
    }
    // The command is copied into a mutable string because DdeClientTransaction takes a non-const
    // byte pointer. The length is in bytes and counts the terminator: u"refuse" gives (6 + 1) * 2
    // = 14. The transaction is synchronous with a 5000 ms timeout.
    HDDEDATA Execute(HCONV conversation, const char16_t* command, DWORD* status)
    {
        std::u16string text(command);
        return DdeClientTransaction(reinterpret_cast<LPBYTE>(&text[0]), DWORD((text.size() + 1) * 2), conversation,
                                    nullptr, 0, XTYP_EXECUTE, 5000, status);
    }
    DWORD fInstance = 0;
    HSZ fService = nullptr;
    HSZ fTopic = nullptr;
};

TEST_F(DdeTest, NoServer_ConnectFails)
{
    EXPECT_EQ(nullptr, DdeConnect(fInstance, fService, fTopic, nullptr));
    EXPECT_EQ(UINT(DMLERR_NO_CONV_ESTABLISHED), DdeGetLastError(fInstance));
    // DdeGetLastError clears the error it returns.
    EXPECT_EQ(UINT(DMLERR_NO_ERROR), DdeGetLastError(fInstance));  // Read once.
    // A failed connect still leaves one record, with the names converted to UTF-8 and connected
    // false.
    const auto records = ztm::Shell::Get().DdeConversations();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Server", records[0].service);
    EXPECT_EQ("Topic", records[0].topic);
    EXPECT_FALSE(records[0].connected);
}

TEST_F(DdeTest, Server_AcceptsOrRefusesExecute)
{
    // The server's names differ from fService and fTopic only in case, yet the connect below
    // succeeds. Its predicate refuses only the command "refuse".
    ztm::Shell::Get().InstallDdeServer("SERVER", "topic",
                                       [](const std::string& command) { return command != "refuse"; });
    HCONV conversation = DdeConnect(fInstance, fService, fTopic, nullptr);
    ASSERT_NE(nullptr, conversation);
    DWORD status = 0;
    // The é reaches the server's record as the UTF-8 bytes C3 A9.
    EXPECT_NE(nullptr, Execute(conversation, u"\"h\u00e9\",,0,0", &status));
    EXPECT_EQ(DWORD(DDE_FACK), status);
    EXPECT_EQ(UINT(DMLERR_NO_ERROR), DdeGetLastError(fInstance));
    EXPECT_EQ(nullptr, Execute(conversation, u"refuse", &status));
    EXPECT_EQ(UINT(DMLERR_NOTPROCESSED), DdeGetLastError(fInstance));
    EXPECT_TRUE(DdeDisconnect(conversation));
    // The conversation handle is no longer valid after the first disconnect.
    EXPECT_FALSE(DdeDisconnect(conversation));
    const auto records = ztm::Shell::Get().DdeConversations();
    ASSERT_EQ(1u, records.size());
    // The record keeps connected true after the disconnect, together with every command in the
    // order sent.
    EXPECT_TRUE(records[0].connected);
    EXPECT_EQ((std::vector<std::string>{"\"h\xC3\xA9\",,0,0", "refuse"}), records[0].executes);
}

}  // namespace
