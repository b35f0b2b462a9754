// MessageBoxTest.cpp (host only): message boxes and the machine's
// responder.
#include "PlatformTest.h"

using namespace zttest;

namespace {

class MessageBoxTest : public PlatformTest {};

TEST_F(MessageBoxTest, Responder_SeesBoxAndChoosesAnswer)
{
    ztm::Machine& machine = ztm::Machine::Get();
    std::string text, caption;
    uint32_t type = 0;
    // The responder copies what it was shown into the locals. Its return value, IDRETRY, becomes
    // MessageBoxA's result.
    machine.SetMessageBoxResponder([&](const std::string& t, const std::string& c, uint32_t ty) {
        text = t;
        caption = c;
        type = ty;
        return IDRETRY;
    });
    // The same flag combination appears in the default-responder table below, where the answer is
    // IDIGNORE.
    const UINT assertType = MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND;
    EXPECT_EQ(IDRETRY, MessageBoxA(nullptr, "Assertion failed", "Tessamir", assertType));
    EXPECT_EQ("Assertion failed", text);
    EXPECT_EQ("Tessamir", caption);
    EXPECT_EQ(assertType, type);

    // W: the responder sees UTF-8. A null caption is "Error", as on Windows.
    EXPECT_EQ(IDRETRY, MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(u"Fehler \u00e4"), nullptr, MB_OK));
    EXPECT_EQ("Fehler \xc3\xa4", text);
    EXPECT_EQ("Error", caption);

    // Every box shown is recorded in order with its caption, type and the answer given. Index 1 is
    // the MessageBoxW call.
    const auto boxes = machine.MessageBoxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Tessamir", boxes[0].caption);
    EXPECT_EQ(assertType, boxes[0].type);
    EXPECT_EQ(IDRETRY, boxes[1].answer);
}

TEST_F(MessageBoxTest, DefaultResponder_WritesToStderrAndNeverWaits)
{
    // Each entry is a button set and the answer the default responder returns at once. MB_YESNO
    // gives IDNO, and MB_CANCELTRYCONTINUE gives IDCONTINUE.
    struct Case {
        UINT type;
        int answer;
    } const cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR | MB_TASKMODAL, IDOK},
        {MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND, IDIGNORE},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_YESNO, IDNO},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_CANCELTRYCONTINUE, IDCONTINUE},
    };
    for (const Case& c : cases) {
        // The trace names the type value, so a failing case can be told apart.
        SCOPED_TRACE(c.type);
        // Stderr is captured around each call. The default responder's line is the caption, ": ",
        // the text and a newline.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.answer, MessageBoxA(nullptr, "text here", "Caption", c.type));
        EXPECT_EQ("Caption: text here\n", testing::internal::GetCapturedStderr());
    }
    // Reset restores the default after a test's responder.
    ztm::Machine::Get().SetMessageBoxResponder([](auto&, auto&, uint32_t) { return IDABORT; });
    // After the reset, the IDABORT responder no longer answers. MB_ABORTRETRYIGNORE gets the
    // default IDIGNORE again.
    ztm::Machine::Get().ResetMessageBoxResponder();
    testing::internal::CaptureStderr();
    EXPECT_EQ(IDIGNORE, MessageBoxA(nullptr, "t", "c", MB_ABORTRETRYIGNORE));
    // Each CaptureStderr must end with GetCapturedStderr, even when the output is not checked.
    testing::internal::GetCapturedStderr();
}

}  // namespace
