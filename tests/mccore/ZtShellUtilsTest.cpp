// ZtShellUtilsTest.cpp (host only): the shell and registry utilities
// against the simulated machine's shell (launches, shell calls, DDE,
// system modules) and registry.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FreshMachine.h"
#include "ztmachine/Machine.h"
#include "ztmachine/Shell.h"
#include "ztshellutils.h"
#include "zttrace.h"

namespace {

// Keeps every trace line with its level. Has needs the exact text, including its trailing newline,
// as the expectations below spell out.
class RecordingSink : public ZtTraceSink {
public:
    void Trace(const char* text, ZtUINT32 level) override { lines.push_back({level, text}); }
    bool Has(ZtUINT32 level, const std::string& text) const
    {
        for (const auto& line : lines) {
            if (line.first == level && line.second == text)
                return true;
        }
        return false;
    }
    std::vector<std::pair<ZtUINT32, std::string>> lines;
};

// Splits a command line as the C runtime and CommandLineToArgvW do.
std::vector<std::string> SplitCommandLine(const std::string& line)
{
    // Blanks separate arguments outside quotes. A run of 2n backslashes before a quote gives n
    // backslashes and toggles quoting, while 2n + 1 gives n backslashes and a literal quote;
    // backslashes elsewhere are literal. For example, \"q\" yields the argument "q" with its
    // quotes.
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        std::string arg;
        bool quoted = false;
        // Inside quotes a blank is ordinary text; outside quotes, the break below ends the
        // argument at the first blank.
        for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2)
                    arg += '"';
                else
                    quoted = !quoted;
            } else {
                arg.append(backslashes, '\\');
                // Backslashes at the very end of the line are kept literally.
                if (i == line.size())
                    break;
                if (!quoted && (line[i] == ' ' || line[i] == '\t'))
                    break;
                arg += line[i];
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every key, value type and value byte under a registry key.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& root)
{
    // Flattens the tree under root into one map. "path\" marks that a key exists, and "path|name"
    // holds the value's bytes with its type appended as a last byte, so two equal snapshots mean
    // the same keys, value names, types and data. A missing root gives an empty map.
    ztm::Machine& m = ztm::Machine::Get();
    std::map<std::string, std::vector<uint8_t>> out;
    if (!m.RegistryKeyExists(root))
        return out;
    out[root + "\\"] = {};
    for (const std::string& name : m.RegistryValueNames(root)) {
        ztm::RegistryValue value;
        m.RegistryGetValue(root, name, &value);
        value.data.push_back(uint8_t(value.type));
        out[root + "|" + name] = value.data;
    }
    for (const std::string& sub : m.RegistrySubkeys(root)) {
        for (auto& entry : Snapshot(root + "\\" + sub))
            out.insert(entry);
    }
    return out;
}

std::string Utf8Text(const ztm::RegistryValue& value)
{
    std::u16string wide;
    // Reads little-endian UTF-16 units two bytes at a time. It stops at the first zero unit and
    // ignores a trailing odd byte; for example, bytes 41 00 00 00 give "A".
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
        char16_t unit = char16_t(value.data[i] | (value.data[i + 1] << 8));
        if (!unit)
            break;
        wide += unit;
    }
    return std::string(ZtStringEx(wide.c_str()).GetUTF8());
}

class ZtShellUtilsTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        // ctest runs the cases as processes side by side on one machine
        // directory: each gets its own temporary folder for the redirect page.
        M().SetTempFolder(M().Directory() + "/Temp-" + std::to_string(getpid()));
        // The sink is added for every test, so each one can check what the code traced.
        AddTraceSink(&fSink);
    }
    void TearDown() override
    {
        RemoveTraceSink(&fSink);
        // gtest evaluates the streamed text only when the expectation fails, so front() is reached
        // only when at least one message box was recorded.
        EXPECT_TRUE(M().MessageBoxes().empty()) << M().MessageBoxes().front().text;
    }

    ztm::Machine& M() { return ztm::Machine::Get(); }
    ztm::Shell& S() { return ztm::Shell::Get(); }

    std::string ClassText(const std::string& key, const std::string& name = "")
    {
        ztm::RegistryValue value;
        // An empty name reads the key's default value. "<absent>" lets tests compare a missing
        // value as an ordinary string.
        if (!M().RegistryGetValue("HKCR\\" + key, name, &value))
            return "<absent>";
        return Utf8Text(value);
    }
    std::string Executable()
    {
        char path[4096];
        // The path of the running test binary, which the association tests expect registered
        // commands to name; n is the length that was written.
        const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
        return std::string(path, n);
    }
    // Makes .html open with the browser at program.
    void InstallBrowser(const std::string& program)
    {
        M().RegistrySetString("HKCR\\.html", "", "htmlfile");
        // The class's open command is the quoted program followed by -nohome; the redirect-page
        // tests use this registration to choose the browser program.
        M().RegistrySetString("HKCR\\htmlfile\\shell\\open\\command", "", "\"" + program + "\" -nohome");
    }
    std::string RedirectPagePath() { return M().TempFolder() + "/zt_reflink.html"; }

    RecordingSink fSink;
};

// --- URLs --------------------------------------------------------------------

TEST_F(ZtShellUtilsTest, EscapeURLPath_EncodesReservedControlAndNonAsciiBytes)
{
    // Letters, digits and the kept marks pass through, including / & and =. Space, ?, quote, @ ; :
    // + $ , < > # %, control bytes, 0x7F and every byte of a multibyte character become uppercase
    // %XX, one escape per byte.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain/path-_.~!*'()&=", "plain/path-_.~!*'()&="},
        {"a b", "a%20b"},
        {"q?x", "q%3Fx"},
        {"\"@;?:+$,<>#%", "%22%40%3B%3F%3A%2B%24%2C%3C%3E%23%25"},
        {"\x01\t\x7F", "%01%09%7F"},
        {"\xC3\xBC", "%C3%BC"},
    };
    for (const auto& c : cases) {
        ZtStringEx text(c.in);
        EscapeURLPath(text);
        EXPECT_STREQ(c.out, text.GetUTF8()) << c.in;
    }
}

TEST_F(ZtShellUtilsTest, OpenURL_NoBrowserServer_UsesShellOpen)
{
    // With no DDE server answering, OpenURL first opens a conversation that never connects, then
    // falls back to ShellExecute with the open verb, the URL as the file and SW_SHOWNORMAL.
    EXPECT_TRUE(OpenURL("http://example.invalid/a?b=1", false));
    const auto dde = S().DdeConversations();
    ASSERT_EQ(1u, dde.size());
    EXPECT_EQ("IExplore", dde[0].service);
    EXPECT_EQ("WWW_OpenURL", dde[0].topic);
    EXPECT_FALSE(dde[0].connected);
    const auto shell = S().ShellExecutes();
    ASSERT_EQ(1u, shell.size());
    EXPECT_EQ("open", shell[0].verb);
    EXPECT_EQ("http://example.invalid/a?b=1", shell[0].file);
    EXPECT_EQ(SW_SHOWNORMAL, shell[0].show);
    EXPECT_TRUE(fSink.Has(kZtTraceNote, "Opening URL in external browser: http://example.invalid/a?b=1\n"));
    EXPECT_TRUE(fSink.Has(kZtTraceNote, "No IE running.  Using ShellExecute\n"));

    // A ShellExecute result of SE_ERR_NOASSOC makes OpenURL return false and trace that code as
    // 31.
    S().SetShellExecuteResult(SE_ERR_NOASSOC);
    EXPECT_FALSE(OpenURL("http://example.invalid/", false));
    EXPECT_TRUE(fSink.Has(kZtTraceError, "ShellExecute error: 31\n"));
}

TEST_F(ZtShellUtilsTest, OpenURL_RunningBrowser_TakesUrlOverDde)
{
    std::vector<std::string> commands;
    // Each execute command sent to the server is recorded; returning true reports it as processed.
    S().InstallDdeServer("IExplore", "WWW_OpenURL", [&](const std::string& command) {
        commands.push_back(command);
        return true;
    });
    EXPECT_TRUE(OpenURL("http://example.invalid/\xC3\xBC", false));
    // A quote cannot end the URL argument of the command early.
    EXPECT_TRUE(OpenURLViaDDE("http://x/\",,1,1"));
    // The URL is quoted and followed by ",,0,0". UTF-8 bytes pass unchanged, but a quote inside
    // the URL becomes %22, so ",,1,1" stays inside the quoted URL and cannot replace the trailing
    // fields.
    EXPECT_EQ((std::vector<std::string>{"\"http://example.invalid/\xC3\xBC\",,0,0", "\"http://x/%22,,1,1\",,0,0"}),
              commands);
    EXPECT_TRUE(S().ShellExecutes().empty());
}

TEST_F(ZtShellUtilsTest, OpenURLViaDDE_RefusedExecuteStillCounts)
{
    // A browser answers "not processed" to URLs it opens anyway.
    S().InstallDdeServer("iexplore", "www_openurl", [](const std::string&) { return false; });
    EXPECT_TRUE(OpenURLViaDDE("http://example.invalid/"));
    // Installing a null handler leaves no server to answer, so OpenURLViaDDE reports failure.
    S().InstallDdeServer("iexplore", "www_openurl", nullptr);
    EXPECT_FALSE(OpenURLViaDDE("http://example.invalid/"));
}

TEST_F(ZtShellUtilsTest, OpenURL_RedirectPage_EscapesUrlAsAttribute)
{
    InstallBrowser("C:\\Program Files\\Internet Explorer\\iexplore.exe");
    const char* url = "http://x/\"><script>alert('1')</script>&a=\x01";
    // With true, OpenURL writes a redirect page into the temporary folder and shell-opens that
    // page. The URL is written as attribute text: quote, <, >, ', & and control bytes become
    // entities, with 0x01 written as &#1;.
    EXPECT_TRUE(OpenURL(url, true));
    const std::string page = ReadFile(RedirectPagePath());
    EXPECT_EQ(
        "<HTML><HEAD><META HTTP-EQUIV=Refresh CONTENT=\"0; URL=http://x/&quot;&gt;&lt;script&gt;alert(&#39;1&#39;)"
        "&lt;/script&gt;&amp;a=&#1;\"></HEAD></HTML>",
        page);
    const auto shell = S().ShellExecutes();
    ASSERT_EQ(1u, shell.size());
    EXPECT_EQ(RedirectPagePath(), shell[0].file);

    // Escaped byte by byte: a malformed sequence cannot carry a raw quote
    // or bracket past the escape.
    EXPECT_TRUE(OpenURL("http://x/\xC2\"\xC2<b>", true));
    // 0xC2 followed by a quote or < is not a valid UTF-8 sequence; the lone byte stays raw, while
    // the quote and brackets after it are still escaped.
    EXPECT_NE(std::string::npos, ReadFile(RedirectPagePath()).find("URL=http://x/\xC2&quot;\xC2&lt;b&gt;\">"));
}

// The page carries any address the browser can open, scheme or none; only
// a scheme that runs script in the page's local-file zone is refused, as a
// browser reads it: in any case, after leading blanks, control characters
// or a quote, with tabs and line breaks inside the scheme dropped.
TEST_F(ZtShellUtilsTest, OpenURL_RedirectPage_RefusesOnlyScriptSchemes)
{
    InstallBrowser("C:\\Program Files\\Internet Explorer\\iexplore.exe");
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"www.example.com/page", true},
        {"about:blank", true},
        {"http://example.invalid/a?b=1", true},
        {"HTTPS://example.invalid/", true},
        {"ftp://example.invalid/f.txt", true},
        {"file:///C:/Docs/a.pdf", true},
        {"mailto:someone@example.invalid", true},
        {"news:comp.lang.misc", true},
        {"javascript.example.com/page", true},
        {"data.example.com/sheet", true},
        {"docs/javascript:intro", true},
        {"", true},
        {"javascript:alert(1)", false},
        {" JaVaScRiPt:alert(1)", false},
        {"\tvbscript:msgbox(1)", false},
        {"VBScript:msgbox(1)", false},
        {"DATA:text/html,<script>alert(1)</script>", false},
        {"\x01javascript:alert(1)", false},
        {"\r\n \x1F data:,x", false},
        {"java\tscr\nipt:alert(1)", false},
        {"'javascript:alert(1)'", false},
        {" \"data:,x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The old page is deleted and the launch and conversation counts are taken first, so a
        // refused URL can be shown to write no page and start nothing.
        std::remove(RedirectPagePath().c_str());
        const size_t launches = S().ShellExecutes().size();
        const size_t conversations = S().DdeConversations().size();
        EXPECT_EQ(c.accepted, OpenURL(c.url, true));
        if (c.accepted) {
            // Accepted cases contain nothing that needs escaping, so the page holds each URL
            // unchanged; the empty URL is accepted too.
            EXPECT_EQ("<HTML><HEAD><META HTTP-EQUIV=Refresh CONTENT=\"0; URL=" + std::string(c.url) +
                          "\"></HEAD></HTML>",
                      ReadFile(RedirectPagePath()));
            ASSERT_EQ(launches + 1, S().ShellExecutes().size());
            EXPECT_EQ(RedirectPagePath(), S().ShellExecutes().back().file);
        } else {
            EXPECT_FALSE(std::ifstream(RedirectPagePath()).good());
            EXPECT_EQ(launches, S().ShellExecutes().size());
            EXPECT_EQ(conversations, S().DdeConversations().size());
        }
    }
}

TEST_F(ZtShellUtilsTest, OpenURL_RedirectPage_EscapesFileUrlForOtherBrowsers)
{
    const char* url = "file:///C:/Docs/My Manual.pdf?page=2#x";
    const struct {
        const char* browser;
        const char* inPage;
    } cases[] = {
        {"C:\\Program Files\\Internet Explorer\\iexplore.exe", "file:///C:/Docs/My Manual.pdf?page=2#x"},
        {"C:\\PROGRAM FILES\\INTERNET EXPLORER\\IEXPLORE.EXE", "file:///C:/Docs/My Manual.pdf?page=2#x"},
        {"C:\\Program Files\\Other\\iexplore.exe.bak", "file:///C%3A/Docs/My%20Manual.pdf?page=2%23x"},
        {"C:\\Program Files\\Other\\browser.exe", "file:///C%3A/Docs/My%20Manual.pdf?page=2%23x"},
    };
    for (const auto& c : cases) {
        // Each case re-registers the browser and overwrites the page. Only the first two, the same
        // path in two letter cases, get the file URL unchanged; for the other programs ':' becomes
        // %3A, space %20 and '#' %23, while '?' stays.
        InstallBrowser(c.browser);
        EXPECT_TRUE(OpenURL(url, true));
        EXPECT_NE(std::string::npos, ReadFile(RedirectPagePath()).find(std::string("URL=") + c.inPage + "\""))
            << c.browser << ": " << ReadFile(RedirectPagePath());
    }
}

// --- Documents ---------------------------------------------------------------

TEST_F(ZtShellUtilsTest, OpenDocument_MapsShellErrors)
{
    const struct {
        uintptr_t shell;
        ZtUINT32 result;
    } cases[] = {
        {42, kZtShellOK},
        {SE_ERR_FNF, kZtErrShellNotFound},
        {SE_ERR_PNF, kZtErrShellNotFound},
        {SE_ERR_ACCESSDENIED, kZtErrShellAccessDenied},
        {SE_ERR_ASSOCINCOMPLETE, kZtErrShellAccessDenied},
        {SE_ERR_NOASSOC, kZtErrShellAccessDenied},
        {SE_ERR_OOM, kZtErrShellFailed},
        {SE_ERR_SHARE, kZtErrShellFailed},
        {SE_ERR_DDEFAIL, kZtErrShellFailed},
        {SE_ERR_DLLNOTFOUND, kZtErrShellFailed},
        {1, kZtErrShellFailed},
    };
    // ShellExecute results above 32 mean success, so 42 maps to kZtShellOK. Lower codes are
    // grouped: file or path not found, access and association problems, and everything else,
    // including 1, as a plain failure.
    for (const auto& c : cases) {
        S().SetShellExecuteResult(c.shell);
        EXPECT_EQ(c.result, OpenDocument("/any/doc.pdf")) << c.shell;
    }
}

TEST_F(ZtShellUtilsTest, OpenDocument_MissingFile_IsNotFound)
{
    const std::string path = M().Directory() + "/no such document.pdf";
    // A missing file comes back from the shell as error 2 and is traced. The path is passed with
    // its spaces and no added quotes.
    EXPECT_EQ(kZtErrShellNotFound, OpenDocument(path.c_str()));
    EXPECT_TRUE(fSink.Has(kZtTraceNote, "Opening document in external viewer: " + path + "\n"));
    EXPECT_TRUE(fSink.Has(kZtTraceError, "ShellExecute error: 2\n"));
    const auto shell = S().ShellExecutes();
    ASSERT_EQ(1u, shell.size());
    EXPECT_EQ("", shell[0].verb);  // The default verb.
    EXPECT_EQ(path, shell[0].file);
}

// --- Programs ----------------------------------------------------------------

TEST_F(ZtShellUtilsTest, LaunchApp_PassesWholeCommandLine)
{
    // The program path is quoted and holds non-ASCII text; the 300-character argument is longer
    // than MAX_PATH.
    const std::string program = "\"C:\\Program Files\\Zantro\\\xE2\x82\xAC dit\\app.exe\"";
    const std::string longArg(300, 'a');  // Past 260 units: kept whole.
    for (const std::string& line : {program, program + " \"a b\" \\\"q\\\" " + longArg}) {
        EXPECT_TRUE(LaunchApp(ZtStringEx(line.c_str())));
        // The line reaches process creation exactly as given, with no re-quoting or splitting, and
        // handles are not inherited.
        EXPECT_EQ(line, S().Launches().back().commandLine);
        EXPECT_FALSE(S().Launches().back().inheritHandles);
        EXPECT_TRUE(fSink.Has(kZtTraceNote, "Launching external app: " + line + "\n"));
    }
    // A process-creation error makes LaunchApp return false.
    S().SetProcessCreationError(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(LaunchApp(ZtStringEx(program.c_str())));
}

TEST_F(ZtShellUtilsTest, LaunchApp_RefusesOverlongCommandLineUncut)
{
    // "app.exe " plus 32766 characters makes 32774 units, over the 32766 limit the next test shows
    // still fits. The launch is refused before anything starts, and an empty line is refused the
    // same way.
    const std::string line = "app.exe " + std::string(32766, 'x');
    EXPECT_FALSE(LaunchApp(ZtStringEx(line.c_str())));
    EXPECT_TRUE(S().Launches().empty());
    EXPECT_FALSE(LaunchApp(ZtStringEx("")));
    EXPECT_TRUE(S().Launches().empty());
}

TEST_F(ZtShellUtilsTest, LaunchTindle_BuildsArguments)
{
    const char* key = "HKLM\\SOFTWARE\\Zantro\\Zantro Tindle";
    const std::string path = "C:\\Program Files\\Zantro\\Tindle\\Tindle.exe";
    // Without Install_Path under this registry key the launch fails and nothing starts.
    EXPECT_FALSE(LaunchTindle(500, "x", 0x12));  // Not installed.
    EXPECT_TRUE(S().Launches().empty());
    M().RegistrySetString(key, "Install_Path", path);
    ZtStringEx installed;
    ASSERT_TRUE(GetTindleInstallPath(installed));
    EXPECT_STREQ(path.c_str(), installed.GetUTF8());

    const struct {
        ZtUINT32 delay;
        const char* extra;
        ZtUINT32 app;
        const char* arguments;
    } cases[] = {
        {500, "x", 0x12, " x -app=00000012 -delay=500"},
        {0, nullptr, 0, ""},
        {0, nullptr, 0xABCDEF01, " -app=ABCDEF01"},
        {7, nullptr, 0, " -delay=7"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(LaunchTindle(c.delay, c.extra, c.app));
        EXPECT_EQ("\"" + path + "\"" + c.arguments, S().Launches().back().commandLine);
    }
}

// The extra text follows the quoted program path as it stands: it may hold
// several arguments, and no quote in it can change which program runs.
TEST_F(ZtShellUtilsTest, LaunchTindle_PassesExtraVerbatimAfterQuotedPath)
{
    const std::string path = "C:\\Program Files\\Tindle.exe";
    M().RegistrySetString("HKLM\\SOFTWARE\\Zantro\\Zantro Tindle", "Install_Path", path);
    for (const char* extra : {"-silent -check", "-x \"-app=FFFFFFFF\" -y", "", "tail\\", "\" & other.exe \"",
                              "\xC3\xBC\xE2\x82\xAC mit\tTab", "a\"b"}) {
        ASSERT_TRUE(LaunchTindle(3, extra, 0x10));
        const std::string line = S().Launches().back().commandLine;
        // An empty but non-null extra still adds its separating space, which leaves two blanks
        // before -app.
        EXPECT_EQ("\"" + path + "\" " + extra + " -app=00000010 -delay=3", line) << extra;
        // Parsing the line back shows the first argument is still the install path, because the
        // path is quoted and any quote in extra comes after its closing quote.
        EXPECT_EQ(path, SplitCommandLine(line).at(0)) << extra;
    }

    // Windows' limit holds for the whole line: one unit over it starts nothing.
    const std::string fits(32766 - path.size() - 3, 'x');
    ASSERT_TRUE(LaunchTindle(0, fits.c_str(), 0));
    EXPECT_EQ("\"" + path + "\" " + fits, S().Launches().back().commandLine);
    const size_t launches = S().Launches().size();
    EXPECT_FALSE(LaunchTindle(0, (fits + "x").c_str(), 0));
    EXPECT_EQ(launches, S().Launches().size());
}

TEST_F(ZtShellUtilsTest, LaunchDriverControlPanel_RunsSystemRundll)
{
    const struct {
        ZtUINT32 model;
        const char* product;
    } cases[] = {{0x700001, "21325"}, {0x80000001, "65534"}, {0x12345, "0"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(LaunchDriverControlPanel(c.model));
        // rundll32 is run by its quoted system-folder path. The product id is written in decimal,
        // so 0x700001 gives 0x534D, shown as 21325, and an unknown model gives 0.
        EXPECT_EQ(std::string("\"C:\\Windows\\system32\\rundll32.exe\" C:\\Windows\\system32\\shell32.dll,"
                              "Control_RunDLL ZtDriverControlPanel.cpl,0,") +
                      c.product,
                  S().Launches().back().commandLine);
    }
}

TEST_F(ZtShellUtilsTest, ModelIdToProductId_Examples)
{
    EXPECT_EQ(0x534D, ModelIdToProductId(0x700001));
    EXPECT_EQ(0xFFFE, ModelIdToProductId(0x80000001));
    EXPECT_EQ(0x4146, ModelIdToProductId(0xFFFFFFF0));
    // A model missing from the table yields 0 rather than a failure.
    EXPECT_EQ(0, ModelIdToProductId(0x190000));  // Product 0x5741 has no model in the table.
    EXPECT_EQ(0, ModelIdToProductId(0));
}

// --- Control panels ----------------------------------------------------------

struct PanelCall {
    std::string function;
    HWND window;
    DWORD a, b, c;
};
// Global because WINAPI free functions cannot capture test state; the test clears it before use.
std::vector<PanelCall> gPanelCalls;

void WINAPI Connection(HWND window)
{
    gPanelCalls.push_back({"LaunchConnectionDialog", window, 9, 9, 9});
}
void WINAPI Internet(HWND window)
{
    gPanelCalls.push_back({"LaunchInternetControlPanel", window, 9, 9, 9});
}
void WINAPI Audio(HWND window, DWORD a, DWORD b, DWORD c)
{
    gPanelCalls.push_back({"ShowAudioPropertySheet", window, a, b, c});
}

template <class F>
ztm::ModuleFunction AsModuleFunction(F* f)
{
    // Lets fakes with different signatures be installed under one pointer type. Each must be
    // called back through its own signature.
    return reinterpret_cast<ztm::ModuleFunction>(f);
}

TEST_F(ZtShellUtilsTest, LaunchControlPanel_LoadsFromSystemFolderAndCalls)
{
    gPanelCalls.clear();
    S().InstallSystemModule("inetcpl.cpl", {{"LaunchConnectionDialog", AsModuleFunction(&Connection)},
                                            {"LaunchInternetControlPanel", AsModuleFunction(&Internet)}});
    S().InstallSystemModule("mmsys.cpl", {{"ShowAudioPropertySheet", AsModuleFunction(&Audio)}});
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x1234));
    const struct {
        ZtUINT32 selector;
        const char* module;
        const char* function;
        DWORD extra;
    } cases[] = {
        {kZtPanelInternetConnections, "inetcpl.cpl", "LaunchConnectionDialog", 9},
        {kZtPanelInternetOptions, "inetcpl.cpl", "LaunchInternetControlPanel", 9},
        {kZtPanelAudio, "mmsys.cpl", "ShowAudioPropertySheet", 0},
    };
    for (const auto& c : cases) {
        // Each selector loads its module from the system folder, calls the entry with the given
        // window, and unloads it again, so three calls give three unloads.
        ASSERT_TRUE(LaunchControlPanel(c.selector, window));
        EXPECT_EQ(std::string("C:\\Windows\\system32\\") + c.module, S().Loads().back());
        EXPECT_EQ(c.module, S().Unloads().back());
        EXPECT_EQ(c.function, gPanelCalls.back().function);
        EXPECT_EQ(window, gPanelCalls.back().window);
        EXPECT_EQ(c.extra, gPanelCalls.back().a);
        EXPECT_EQ(c.extra, gPanelCalls.back().c);
    }
    EXPECT_EQ(3u, S().Unloads().size());
}

TEST_F(ZtShellUtilsTest, LaunchControlPanel_UnknownSelectorOrMissingEntry)
{
    // Selector 3 is unknown and is refused before any module is loaded.
    EXPECT_FALSE(LaunchControlPanel(3, nullptr));
    EXPECT_TRUE(S().Loads().empty());
    EXPECT_FALSE(LaunchControlPanel(0, nullptr));  // No module installed.
    S().InstallSystemModule("inetcpl.cpl", {});
    EXPECT_FALSE(LaunchControlPanel(1, nullptr));  // Module without the function: unloaded again.
    EXPECT_EQ(std::vector<std::string>{"inetcpl.cpl"}, S().Unloads());
}

// --- File associations -------------------------------------------------------

TEST_F(ZtShellUtilsTest, RegisterThenUnregister_RestoresPreviousHandlerExactly)
{
    M().RegistrySetString("HKCR\\.pnq", "", "Other.Tone");
    M().RegistrySetString("HKCR\\.pnq", "Content Type", "audio/x-tone");
    M().RegistrySetString("HKCR\\Other.Tone\\shell\\open\\command", "", "\"C:\\Other\\other.exe\" \"%1\"");
    const auto before = Snapshot("HKCR");

    // The class name is built from the description with spaces dropped. The open command quotes
    // the executable and "%1", the icon is the executable plus ",1", and the previous class is
    // saved in a backup value.
    ASSERT_TRUE(RegisterFileAssociation("pnq", 1, "Tone File", nullptr));
    EXPECT_EQ("Tone File", ClassText("ZantroApp.ToneFile"));
    EXPECT_EQ("\"" + Executable() + "\" \"%1\"", ClassText("ZantroApp.ToneFile\\shell\\open\\command"));
    EXPECT_EQ(Executable() + ",1", ClassText("ZantroApp.ToneFile\\DefaultIcon"));
    EXPECT_EQ("ZantroApp.ToneFile", ClassText(".pnq"));
    EXPECT_EQ("Other.Tone", ClassText(".pnq", "ZantroApp_backup"));
    EXPECT_TRUE(IsFileAssociationOurs("pnq"));
    EXPECT_EQ(1u, S().AssociationChanges());
    const auto registered = Snapshot("HKCR");
    // Registering a type that is already ours writes nothing, and the change count below shows no
    // second notice was sent.
    EXPECT_TRUE(RegisterFileAssociation("pnq", 1, "Tone File", nullptr));  // Ours: nothing changes.
    EXPECT_EQ(registered, Snapshot("HKCR"));

    ASSERT_TRUE(UnregisterFileAssociation("pnq", nullptr));
    // Unregistering restores the snapshot exactly: the saved class is back and the backup value
    // and the class keys are gone. It sends one more notice.
    EXPECT_EQ(before, Snapshot("HKCR"));
    EXPECT_EQ(2u, S().AssociationChanges());
    EXPECT_FALSE(IsFileAssociationOurs("pnq"));
}

TEST_F(ZtShellUtilsTest, RegisterThenUnregister_WithoutPreviousHandler)
{
    ASSERT_TRUE(EnsureToneFileKey());
    EXPECT_TRUE(M().RegistryKeyExists("HKCR\\.pnq"));
    const auto before = Snapshot("HKCR");
    // With the "Maker" prefix, "Tone  File ü" becomes Maker.ToneFileü: both spaces are dropped and
    // the non-ASCII letter is kept. With no previous class, no backup value is written.
    ASSERT_TRUE(RegisterFileAssociation("pnq", 0, "Tone  File \xC3\xBC", "Maker"));
    EXPECT_EQ("Maker.ToneFile\xC3\xBC", ClassText(".pnq"));
    EXPECT_EQ("<absent>", ClassText(".pnq", "Maker_backup"));
    ASSERT_TRUE(UnregisterFileAssociation("pnq", "Maker"));
    EXPECT_EQ(before, Snapshot("HKCR"));
}

TEST_F(ZtShellUtilsTest, Reregister_KeepsSavedHandlerWhenOursIsStale)
{
    M().RegistrySetString("HKCR\\.pnq", "", "Other.Tone");
    M().RegistrySetString("HKCR\\Other.Tone\\shell\\open\\command", "", "\"C:\\Other\\other.exe\" \"%1\"");
    const auto before = Snapshot("HKCR");
    ASSERT_TRUE(RegisterFileAssociation("pnq", 1, "Tone File", nullptr));
    // The application moved: its old registration no longer names this
    // executable, so the type is not ours and is registered again.
    M().RegistrySetString("HKCR\\ZantroApp.ToneFile\\shell\\open\\command", "", "\"/old/place/app\" \"%1\"");
    ASSERT_FALSE(IsFileAssociationOurs("pnq"));
    ASSERT_TRUE(RegisterFileAssociation("pnq", 1, "Tone File", nullptr));
    // Registering again must not overwrite the backup with the stale class of its own, or
    // unregistering could no longer restore the original.
    EXPECT_EQ("Other.Tone", ClassText(".pnq", "ZantroApp_backup"));
    ASSERT_TRUE(UnregisterFileAssociation("pnq", nullptr));
    EXPECT_EQ(before, Snapshot("HKCR"));
}

TEST_F(ZtShellUtilsTest, Unregister_OtherOwner_ChangesNothing)
{
    M().RegistrySetString("HKCR\\.pnq", "", "Other.Tone");
    M().RegistrySetString("HKCR\\.pnq", "ZantroApp_backup", "Older.Tone");
    M().RegistrySetString("HKCR\\Other.Tone\\shell\\open\\command", "", "other.exe %1");
    const auto before = Snapshot("HKCR");
    EXPECT_FALSE(IsFileAssociationOurs("pnq"));
    // When the extension's class is someone else's, unregistering still returns true but leaves a
    // leftover backup value and everything else untouched, and sends no notice.
    EXPECT_TRUE(UnregisterFileAssociation("pnq", nullptr));
    EXPECT_EQ(before, Snapshot("HKCR"));
    EXPECT_EQ(0u, S().AssociationChanges());
}

TEST_F(ZtShellUtilsTest, IsFileAssociationOurs_ReadsProgramOfCommand)
{
    const std::string exe = Executable();
    const struct {
        std::string command;
        bool ours;
    } cases[] = {
        {"\"" + exe + "\" \"%1\"", true},
        {exe + " %1", true},
        {"\"/no/such/app\" \"%1\"", false},
        {"", false},
    };
    // Ownership follows the program named in the class's open command: the executable path, quoted
    // or bare, counts as ours. Another path or an empty command does not. Each case overwrites the
    // same command.
    for (const auto& c : cases) {
        M().RegistrySetString("HKCR\\.tst", "", "Test.File");
        M().RegistrySetString("HKCR\\Test.File\\shell\\open\\command", "", c.command);
        EXPECT_EQ(c.ours, IsFileAssociationOurs("tst")) << c.command;
    }
    // An extension with no key, an empty one and a null one are all reported as not ours.
    EXPECT_FALSE(IsFileAssociationOurs("none"));
    EXPECT_FALSE(IsFileAssociationOurs(""));
    EXPECT_FALSE(IsFileAssociationOurs(nullptr));
}

}  // namespace
