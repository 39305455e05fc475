/*
 * Tests which media addresses a post may load from, and what a download must look like before its
 * bytes are accepted. The first tests call the checks directly, with no network: address rule,
 * data URIs, picture and video bytes, public IP addresses. The later ones run whole fetches
 * against a local server, reached through a MediaNetwork that replaces name lookup and port, and
 * in most cases the address rule too. Each fetch is a coroutine that test::await runs to its end,
 * so a refusal arrives as an exception, FormatError in all but the stalled case.
 */
#include "tarvo_messenger/posts/post_media.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QHostAddress>
#include <QUrl>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/posts/media_fetcher.h"
#include "tests/support/async.h"
#include "tests/support/fake_server.h"
#include "tests/support/qt_printers.h"
#include "tests/tarvo_messenger/posts/named_host_server.h"
#include "tests/tarvo_messenger/posts/picture_samples.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

TEST(PostMedia, ExternalMediaRule) {
    struct Case {
        QString address;
        bool fetched;
    };
    // Three addresses pass: 443 is the https default, so spelling it out changes nothing, and host
    // case and a query are harmless. An IP literal is refused even when it is public, such as
    // 8.8.8.8. An empty fragment ("#" at the end) counts as a fragment, and the dot after ".com"
    // is enough to refuse a host that passes without it.
    const std::vector<Case> cases = {
        {u"https://img.example.com/a.png"_s, true},
        {u"https://img.example.com:443/a.png"_s, true},
        {u"https://IMG.Example.com/a.png?x=1"_s, true},
        {u"https://img.example.com:8443/a.png"_s, false},
        {u"http://img.example.com/a.png"_s, false},
        {u"https://user@img.example.com/a.png"_s, false},
        {u"https://img.example.com/a.png#top"_s, false},
        {u"https://img.example.com/a.png#"_s, false},
        {u"https://localhost/a.png"_s, false},
        {u"https://printer.local/a.png"_s, false},
        {u"https://box.LOCALHOST/a.png"_s, false},
        {u"https://db.internal/a.png"_s, false},
        {u"https://10.0.0.1/a.png"_s, false},
        {u"https://8.8.8.8/a.png"_s, false},
        {u"https://[::1]/a.png"_s, false},
        {u"https://[2001:db8::1]/a.png"_s, false},
        {u"https://img.example.com./a.png"_s, false},
        {u"not a url"_s, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(externalImageUri(c.address).has_value(), c.fetched) << c.address.toStdString();
    }
    // The extension is matched without regard to case, and it must end the path: ".mp4.html" does
    // not count.
    EXPECT_TRUE(externalVideoUri(u"https://v.example.com/clip.Mp4"_s));
    EXPECT_FALSE(externalVideoUri(u"https://v.example.com/clip.mp4.html"_s));
    EXPECT_FALSE(externalVideoUri(u"https://v.example.com:80/clip.mp4"_s));
}

TEST(PostMedia, DataUris) {
    const QByteArray picture = test::pictures::realPng(2, 2);
    const QString prefix = u"data:image/png;base64,"_s;
    const QString encoded = QString::fromLatin1(picture.toBase64());
    EXPECT_EQ(dataImageBytes(prefix + encoded), picture);
    // At the length bound and one past it; padding the Base64 with a comment
    // is not possible, so the bound is checked on the text alone.
    const QString padded = prefix + QString(kMaxDataUriChars - prefix.size(), u'A');
    EXPECT_NO_THROW(dataImageBytes(padded));
    EXPECT_THROW(dataImageBytes(padded + u'A'), FormatError);
    EXPECT_THROW(dataImageBytes(u"data:image/gif;base64,"_s + encoded), FormatError);
    EXPECT_THROW(dataImageBytes(u"data:image/png,"_s + encoded), FormatError);
    // "@" is outside the Base64 alphabet. Qt's default decoding skips such characters, so the
    // check has to ask for strict decoding to throw here.
    EXPECT_THROW(dataImageBytes(prefix + u"@@@"_s), FormatError);
}

TEST(PostMedia, FetchedBytesMustProveThemselves) {
    // Both pictures have a side of 8192, so the pixel count decides: 8192 x 1953 = 15,998,976
    // passes and 8192 x 1954 = 16,007,168 does not.
    EXPECT_NO_THROW(checkFetchedPicture(test::pictures::png(8192, 1953)));
    EXPECT_THROW(checkFetchedPicture(test::pictures::png(8192, 1954)), FormatError);
    EXPECT_THROW(checkFetchedPicture(QByteArray()), FormatError);
    // The length is passed because the data starts with NUL bytes, which would otherwise end it at
    // once. The literal is split because "f" is a hex digit and would be read as part of \x18.
    // Four bytes plus "ftypmp42" make 12, the shortest input accepted here; the next check drops
    // one byte.
    EXPECT_NO_THROW(
        checkFetchedVideo(QByteArray("\0\0\0\x18"
                                     "ftypmp42",
                                     12)));
    EXPECT_THROW(checkFetchedVideo(QByteArray("\0\0\0\x18"
                                              "ftypmp4",
                                              11)),
                 FormatError);
}

TEST(PostMedia, PublicAddresses) {
    for (const char* address : {"93.184.216.34", "2606:2800:220:1:248:1893:25c8:1946"}) {
        EXPECT_TRUE(isPublicAddress(QHostAddress(QString::fromLatin1(address)))) << address;
    }
    for (const char* address :
         {"127.0.0.1", "10.1.2.3", "172.16.0.1", "192.168.1.1", "169.254.169.254", "100.64.0.1", "0.0.0.0", "224.0.0.1",
          "::1", "::", "fe80::1", "fd00::1", "fc00::1", "::ffff:10.0.0.1", "::ffff:127.0.0.1", "64:ff9b::a00:1"}) {
        EXPECT_FALSE(isPublicAddress(QHostAddress(QString::fromLatin1(address)))) << address;
    }
}

// The fetcher against the fake server: the name resolves to 127.0.0.1
// through the seam and the server's certificate also names media.example.com.
struct FetchFixture {
    FetchFixture() {
        const int port = QUrl(server.origin()).port();
        MediaNetwork network;
        // Reads the resolved member at each lookup through this, so the fixture must stay where it
        // was built.
        network.resolve = [this](QString host) { return resolveTo(std::move(host), resolved); };
        network.addressAllowed = [](const QHostAddress&) { return true; };
        // The port is set here because the tests' addresses cannot name it: the address rule
        // refuses a port such as 8443.
        network.port = port;
        fetcher = std::make_unique<MediaFetcher>(network);
    }
    // Takes its arguments by value, so the coroutine owns them and does not depend on the lambda
    // that called it.
    static QCoro::Task<QList<QHostAddress>> resolveTo(QString, QList<QHostAddress> addresses) { co_return addresses; }
    void serve(const std::string& path, test::FakeResponse response) {
        server.route("GET", path, [response](const test::FakeRequest&) { return response; });
    }

    // Declared before the fetcher, so it is ready when the constructor asks for its port and is
    // destroyed after the fetcher.
    test::FakeTarvoServer server;
    QList<QHostAddress> resolved{QHostAddress(QHostAddress::LocalHost)};
    std::unique_ptr<MediaFetcher> fetcher;
};

std::string bytes(const QByteArray& b) {
    return b.toStdString();
}

TEST(PostMediaFetch, PictureFromTheWeb) {
    FetchFixture f;
    const QByteArray picture = test::pictures::realPng(3, 2);
    f.serve("/p.png", test::FakeResponse::raw(200, bytes(picture), "image/png"));
    EXPECT_EQ(test::await(fetchPostPicture(*f.fetcher, u"https://media.example.com/p.png"_s)), picture);
    const auto seen = f.server.requestsTo("/p.png");
    ASSERT_EQ(seen.size(), 1u);
    // The header carries the name alone, neither the address it resolved to nor the port actually
    // used.
    EXPECT_EQ(seen[0].header("Host"), "media.example.com");
}

TEST(PostMediaFetch, AHostThatServesSitesByNameAndSpeaksHttp2GetsTheName) {
    const QByteArray picture = test::pictures::realPng(3, 2);
    test::NamedHostServer host(u"media.example.com"_s, picture);
    ASSERT_GT(host.port(), 0);
    MediaNetwork network;
    network.resolve = [](QString host) {
        return FetchFixture::resolveTo(std::move(host), {QHostAddress(QHostAddress::LocalHost)});
    };
    network.addressAllowed = [](const QHostAddress&) { return true; };
    network.port = host.port();
    MediaFetcher fetcher(network);
    EXPECT_EQ(test::await(fetchPostPicture(fetcher, u"https://media.example.com/p.png"_s)), picture);
    // Asked by its name, whichever protocol the two sides agreed on.
    ASSERT_EQ(host.seen().size(), 1);
    EXPECT_TRUE(host.seen().front().endsWith(u" media.example.com"_s)) << host.seen().front().toStdString();
}

TEST(PostMediaFetch, RefusedAnswers) {
    FetchFixture f;
    const QByteArray header = test::pictures::png(10, 10);
    f.serve("/redirect.png", test::FakeResponse::redirect("https://media.example.com/p.png"));
    f.serve("/missing.png", test::FakeResponse::raw(404, "", "text/plain"));
    f.serve("/empty.png", test::FakeResponse::raw(200, "", "image/png"));
    f.serve("/gif.png", test::FakeResponse::raw(200, "GIF89a.........", "image/gif"));
    // The header is a valid 10 x 10 one, so the length of the body is what is left to refuse.
    f.serve("/huge.png", test::FakeResponse::raw(200, bytes(header) + std::string(4194304, 'x'), "image/png"));
    // 8193 x 1 is few pixels, but one side is past 8192: the sides are bounded as well as their
    // product.
    f.serve("/lying.png", test::FakeResponse::raw(200, bytes(test::pictures::png(8193, 1)), "image/png"));
    for (const char* path : {"/redirect.png", "/missing.png", "/empty.png", "/gif.png", "/huge.png", "/lying.png"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(
            test::await(fetchPostPicture(*f.fetcher, u"https://media.example.com"_s + QLatin1StringView(path))),
            FormatError);
    }
    // The redirect's target resolves to this same server, so following it would have left a
    // request here.
    EXPECT_EQ(f.server.requestsTo("/p.png").size(), 0u);  // the redirect was not followed
}

TEST(PostMediaFetch, SizeCapAtTheByte) {
    FetchFixture f;
    const QByteArray header = test::pictures::png(10, 10);
    // Header plus filler is exactly kMaxPictureDownloadBytes. The test calls get directly, so the
    // filler is never judged as a picture.
    const std::string exact = bytes(header) + std::string(std::size_t(kMaxPictureDownloadBytes - header.size()), 'x');
    f.serve("/exact.png", test::FakeResponse::raw(200, exact, "image/png"));
    f.serve("/over.png", test::FakeResponse::raw(200, exact + "x", "image/png"));
    EXPECT_EQ(test::await(f.fetcher->get(QUrl(u"https://media.example.com/exact.png"_s), kMaxPictureDownloadBytes, 20s))
                  .size(),
              kMaxPictureDownloadBytes);
    EXPECT_THROW(
        test::await(f.fetcher->get(QUrl(u"https://media.example.com/over.png"_s), kMaxPictureDownloadBytes, 20s)),
        FormatError);
}

TEST(PostMediaFetch, StalledBodyEndsAtTheTimeLimit) {
    FetchFixture f;
    test::FakeResponse stalled = test::FakeResponse::raw(200, bytes(test::pictures::realPng(4, 4)), "image/png");
    // The answer begins and then pauses for 5 s against a limit of 300 ms, so the limit has to
    // cover the body too, not just the wait for the first bytes.
    stalled.stallAfterBytes = 10;
    stalled.stallFor = 5s;
    f.serve("/slow.png", stalled);
    EXPECT_THROW(
        test::await(f.fetcher->get(QUrl(u"https://media.example.com/slow.png"_s), kMaxPictureDownloadBytes, 300ms)),
        Error);
}

TEST(PostMediaFetch, LocalAddressesAreNeverContacted) {
    test::FakeTarvoServer server;
    const int port = QUrl(server.origin()).port();
    for (const char* address : {"127.0.0.1", "10.0.0.8", "fd12::1"}) {
        MediaNetwork network;  // the product's address rule
        network.resolve = [address](QString host) {
            return FetchFixture::resolveTo(std::move(host), {QHostAddress(QString::fromLatin1(address))});
        };
        network.port = port;
        MediaFetcher fetcher(network);
        EXPECT_THROW(test::await(fetchPostPicture(fetcher, u"https://media.example.com/p.png"_s)), FormatError);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(PostMediaFetch, Videos) {
    FetchFixture f;
    const std::string mp4(
        "\0\0\0\x18"
        "ftypmp42",
        12);
    f.serve("/v.mp4", test::FakeResponse::raw(200, mp4, "video/mp4"));
    f.serve("/short.mp4", test::FakeResponse::raw(200, mp4.substr(0, 11), "video/mp4"));
    f.serve("/moved.mp4", test::FakeResponse::redirect("https://media.example.com/v.mp4"));
    f.serve("/big.mp4", test::FakeResponse::raw(200, mp4 + std::string(10485760, 'x'), "video/mp4"));
    const auto fetch = [&](const QString& address) { return test::await(fetchPostVideo(*f.fetcher, address)); };
    EXPECT_EQ(fetch(u"https://media.example.com/v.mp4"_s).size(), 12);
    // Returns the message of the FormatError, or an empty string if the fetch succeeds. Other
    // exceptions pass through and fail the test.
    const auto failure = [&](const QString& address) {
        try {
            fetch(address);
        } catch (const FormatError& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    // The messages tell the stages apart: the address is refused by its extension, the redirect by
    // its status although its target is a valid video, the third by its size, and the last, one
    // byte short, by its content.
    EXPECT_EQ(failure(u"https://media.example.com/v.mov"_s), u"Invalid video URL"_s);
    EXPECT_EQ(failure(u"https://media.example.com/moved.mp4"_s), u"Invalid video response"_s);
    EXPECT_EQ(failure(u"https://media.example.com/big.mp4"_s), u"Video too large"_s);
    EXPECT_EQ(failure(u"https://media.example.com/short.mp4"_s), u"Not an MP4"_s);
}

}  // namespace
}  // namespace tarvo
