// The program as a user starts it: exit codes, arguments, the hidden start, the DPI-scaled
// placement and the hand-off of a second start, against the stub engine and plug-ins.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/windows_host_wine/host_process.h"
#include "windows_host/engine/plugin_names.h"

namespace tarvo::windows_host::test {
namespace {

bool isVisible(HWND window) {
    return IsWindowVisible(window) != FALSE;
}

// A client rectangle starts at 0, 0, so right and bottom are its width and height.
std::string clientSizeOf(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return std::to_string(client.right) + "x" + std::to_string(client.bottom);
}

// Finds the first match. The -1 for a missing line is below any real index, so in the order checks
// below a missing line fails as too early.
std::ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    const auto found = std::find(lines.begin(), lines.end(), line);
    return found == lines.end() ? -1 : found - lines.begin();
}

class HostProgram : public testing::Test {
protected:
    // A copy that is already running would receive the arguments of the one a test starts, and its
    // window would be found instead.
    void SetUp() override { ASSERT_EQ(mainWindowCount(), 0) << "a copy of the program is still running"; }

    // The path must come first: members are built in declaration order and the variable below
    // takes its value from it. Both exist before a test body starts the host.
    const std::wstring m_record = freshRecordPath(L"host");
    ScopedEnvironment m_recordVariable{L"TARVO_STUB_RECORD", m_record};
};

TEST_F(HostProgram, RefusedViewEndsWithExitCodeOne) {
    ScopedEnvironment refuse(L"TARVO_STUB_REFUSE_VIEW", L"1");
    HostProcess host(L"tarvo-halden://chat");
    ASSERT_TRUE(host.started());

    EXPECT_EQ(host.waitForExit(30s), std::optional<DWORD>(1));
    // Read after the exit, when the record is complete, including the line for the controller's
    // destruction.
    const auto record = readRecord(m_record);
    EXPECT_TRUE(contains(record, "view refused"));
    EXPECT_TRUE(contains(record, "controller destroyed"));
    EXPECT_FALSE(contains(record, "registrar deep_links")) << "nothing is registered without a view";
}

TEST_F(HostProgram, StaysHiddenUntilTheFirstFrameAndEndsWithZeroWhenClosed) {
    // The delayed first frame leaves time to find the window while it is still hidden;
    // waitForMainWindow finds hidden windows too.
    ScopedEnvironment firstFrame(L"TARVO_STUB_FIRST_FRAME_MS", L"3000");
    HostProcess host(L"tarvo-halden://action/contact?id=7 \"two words\" \u043f\u0440\u0438\u0432\u0435\u0442");
    ASSERT_TRUE(host.started());

    const HWND window = waitForMainWindow(20s);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(isVisible(window));
    EXPECT_FALSE(contains(readRecord(m_record), "first frame"));
    ASSERT_TRUE(waitUntil(20s, isVisible, window));
    EXPECT_TRUE(contains(readRecord(m_record), "first frame"));

    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"Tarvo Halden");
    // Measured now, because the window is gone when the record is compared.
    const std::string clientSize = clientSizeOf(window);

    // Posted, not sent: the test does not wait for the other process to handle the message, but
    // for its exit.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(host.waitForExit(20s), std::optional<DWORD>(0));

    const auto record = readRecord(m_record);
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.front(), "controller " + clientSize) << "the view is made at the client area's size";
    // Limited to the record's length, so that a short record fails the comparison and no iterator
    // passes the end.
    const std::vector<std::string> start(record.begin(), record.begin() + std::min<std::size_t>(record.size(), 5));
    EXPECT_EQ(start,
              (std::vector<std::string>{record.front(), "project data\\engine_assets|data\\icudtl.dat|data\\app.so",
                                        "argument tarvo-halden://action/contact?id=7", "argument two words",
                                        "argument \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"}));

    // Each plug-in gets its own registrar, in the fixed order.
    std::ptrdiff_t previous = -1;
    for (const std::string_view name : kPlatformPluginNames) {
        // previous is the index of the last registrar, so each one must come later than the one
        // before. The plug-in's own line must follow its registrar directly; deep_links is exempt
        // from that check.
        const std::ptrdiff_t registrar = indexOf(record, "registrar " + std::string(name));
        ASSERT_GT(registrar, previous) << name;
        if (name != "deep_links") {
            EXPECT_EQ(indexOf(record, "plugin " + std::string(name)), registrar + 1) << name;
        }
        previous = registrar;
    }
    EXPECT_GT(indexOf(record, "view focused"), previous);
    EXPECT_GT(indexOf(record, "next frame callback"), previous);
    EXPECT_GT(indexOf(record, "redraw"), indexOf(record, "next frame callback"));
    EXPECT_EQ(record.back(), "controller destroyed");
}

TEST_F(HostProgram, OpensAtTheInjectedMonitorDpi) {
    // 144 / 96 = 1.5, so the requested 10, 10, 1280 x 720 becomes 15, 15, 1920 x 1080.
    ScopedEnvironment dpi(L"TARVO_STUB_DPI", L"144");
    HostProcess host(L"");
    const HWND window = waitForMainWindow(20s);
    ASSERT_NE(window, nullptr);

    RECT frame{};
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, 15);
    EXPECT_EQ(frame.top, 15);
    EXPECT_EQ(frame.right - frame.left, 1920);
    EXPECT_EQ(frame.bottom - frame.top, 1080);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(host.waitForExit(20s), std::optional<DWORD>(0));
}

TEST_F(HostProgram, ArgumentWithAnUnpairedSurrogateArrivesEmptyInItsPlace) {
    std::wstring arguments = L"first ";
    // The surrogate joins the word after it: the argument is 0xD800 followed by "broken", and the
    // whole of it is lost, not just the one unit.
    arguments += static_cast<wchar_t>(0xD800);
    arguments += L"broken last";
    HostProcess host(arguments);
    const HWND window = waitForMainWindow(20s);
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(host.waitForExit(20s), std::optional<DWORD>(0));

    std::vector<std::string> received;
    for (const std::string& line : readRecord(m_record)) {
        // rfind limited to position 0 tests whether the line begins with the word.
        if (line.rfind("argument", 0) == 0) received.push_back(line);
    }
    EXPECT_EQ(received, (std::vector<std::string>{"argument first", "argument ", "argument last"}));
}

TEST_F(HostProgram, SecondStartHandsItsArgumentsToTheFirstAndOpensNoWindow) {
    HostProcess first(L"");
    const HWND window = waitForMainWindow(20s);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil(20s, isVisible, window));

    const std::wstring secondRecord = freshRecordPath(L"second");
    {
        // Gives the second copy a record of its own, apart from the first one's. The end of the
        // block restores the first path.
        ScopedEnvironment recordOfSecond(L"TARVO_STUB_RECORD", secondRecord);
        HostProcess second(L"tarvo-halden://action/community?id=3 \"with space\"");
        EXPECT_EQ(second.waitForExit(20s), std::optional<DWORD>(0));
    }
    EXPECT_TRUE(readRecord(secondRecord).empty()) << "the second copy started no engine";
    EXPECT_EQ(mainWindowCount(), 1);

    const auto record = readRecord(m_record);
    EXPECT_FALSE(std::any_of(record.begin(), record.end(), [](const std::string& line) {
        return line.rfind("argument", 0) == 0;
    })) << "a start with only the program's name has no arguments";
    const std::ptrdiff_t link = indexOf(record, "channel tarvo/deep_links tarvo-halden://action/community?id=3");
    EXPECT_GE(link, 0);
    // The second argument must arrive right after the first, as one text despite its space.
    EXPECT_EQ(indexOf(record, "channel tarvo/deep_links with space"), link + 1);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.waitForExit(20s), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace tarvo::windows_host::test
