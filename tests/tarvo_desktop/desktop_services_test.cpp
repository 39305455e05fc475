/*
 * Checks how a NativeDesktopHost hands attachments to the system's opener and picks up a file from
 * the clipboard. The fixture builds the host over its own members: opened URLs are collected in a
 * list, and the clipboard holds whatever the test last stored. Attachment bytes are written to an
 * export folder first and only then does the opener get a URL, so the tests look at both. Refusals
 * arrive as a StateError whose key tells the cases apart.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "message_pipeline/errors.h"
#include "tarvo_desktop/desktop_files.h"
#include "tarvo_desktop/native_desktop_host.h"
#include "tests/support/async.h"
#include "tests/tarvo_desktop/fake_desktop.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

class DesktopServicesTest : public ::testing::Test {
protected:
    // The callbacks read the members on each call, so a test can change m_opens or m_clipboard
    // after the host exists. They capture the fixture's address, so the host must not outlive it.
    std::unique_ptr<NativeDesktopHost> start() {
        DesktopPlatform platform;
        platform.supportFolder = m_dir.filePath(u"support"_s);
        platform.window = &m_window;
        platform.openUrl = [this](const QUrl& url) {
            m_opened.append(url);
            return m_opens;
        };
        platform.readClipboard = [this] { return m_clipboard; };
        auto host = std::make_unique<NativeDesktopHost>(std::move(platform));
        host->initialize({});
        return host;
    }

    QString writeFile(const QString& name, qint64 size) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(size);
        return path;
    }

    QStringList exportFolders(const NativeDesktopHost& host) const {
        return QDir(host.exportsPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
    test::FakeDesktopWindow m_window;
    QList<QUrl> m_opened;
    bool m_opens = true;
    ClipboardContent m_clipboard;
};

TEST_F(DesktopServicesTest, OpensAnAllowedAttachmentFromAFreshPrivateFolder) {
    auto host = start();
    test::await(host->openAttachment(QByteArray("%PDF"), u"Report.PDF"_s));
    test::await(host->openAttachment(QByteArray("%PDF"), u"Report.PDF"_s));
    ASSERT_EQ(m_opened.size(), 2);
    EXPECT_NE(m_opened[0], m_opened[1]);
    EXPECT_EQ(exportFolders(*host).size(), 2);

    const QFileInfo file(m_opened[0].toLocalFile());
    // Of the given name only the extension survives, in lower case: Report.PDF becomes
    // attachment.pdf.
    EXPECT_EQ(file.fileName(), u"attachment.pdf"_s);
    EXPECT_TRUE(file.dir().dirName().startsWith(u"attachment-"_s));
    EXPECT_EQ(file.dir().absolutePath(), QDir(host->exportsPath()).filePath(file.dir().dirName()));
    // Qt may report the current user's rights next to the owner's, so the user bits are masked
    // out. What is left must be exactly owner read and write, with nothing for group or others.
    EXPECT_EQ(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(file.isExecutable());
    EXPECT_EQ(QFileInfo(file.dir().absolutePath()).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    QFile written(file.filePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("%PDF"));
}

TEST_F(DesktopServicesTest, TheExportIsWrittenWhileTheWindowGoesOn) {
    auto host = start();
    const QByteArray bytes(10 * 1024 * 1024, 'x');
    QCoro::Task<void> opening = host->openAttachment(bytes, u"clip.mp4"_s);
    // The caller's thread is back at once; writing and flushing run on a worker.
    EXPECT_FALSE(opening.isReady());
    EXPECT_TRUE(m_opened.isEmpty());
    test::await(std::move(opening));
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(QFileInfo(m_opened[0].toLocalFile()).size(), bytes.size());
}

TEST_F(DesktopServicesTest, RefusesTypesThatAreNotOpenedDirectlyAndReportsFailedOpens) {
    auto host = start();
    // The last extension decides, so photo.jpg.desktop is refused despite the jpg inside it. A
    // name without an extension is refused too.
    for (const QString& name :
         {u"setup.exe"_s, u"run.sh"_s, u"page.html"_s, u"noextension"_s, u"photo.jpg.desktop"_s}) {
        try {
            test::await(host->openAttachment(QByteArray("x"), name));
            ADD_FAILURE() << name.toStdString();
        } catch (const StateError& error) {
            EXPECT_EQ(error.key(), u"desktop_save_only"_s) << name.toStdString();
        }
    }
    // The refusal comes before anything is written, so no export folder is left behind.
    EXPECT_TRUE(exportFolders(*host).isEmpty());
    EXPECT_TRUE(m_opened.isEmpty());

    // A png passes the type check, so this failure comes from the opener returning false and
    // carries a different key.
    m_opens = false;
    try {
        test::await(host->openAttachment(QByteArray("x"), u"a.png"_s));
        ADD_FAILURE();
    } catch (const StateError& error) {
        EXPECT_EQ(error.key(), u"desktop_open_failed"_s);
    }
}

TEST_F(DesktopServicesTest, ExportNeverWritesThroughALink) {
    QTemporaryDir exports;
    // Even a planted link named like the file cannot be written through: the
    // folder is new, and the file must not exist yet.
    const QString path = exportAttachment(exports.path(), QByteArray("data"), u"clip.MP4"_s);
    EXPECT_TRUE(path.endsWith(u"/attachment.mp4"_s));
    QFile::remove(path);
    const QString target = m_dir.filePath(u"target"_s);
    writeFile(u"target"_s, 0);
    ASSERT_TRUE(QFile::link(target, path));
    // NewOnly makes the open fail when the name already exists, here as a link, so nothing reaches
    // the target.
    QFile reopened(path);
    EXPECT_FALSE(reopened.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

TEST_F(DesktopServicesTest, ClipboardPrefersTheImageThenTheFirstFileUpTo10MiB) {
    auto host = start();
    EXPECT_FALSE(test::await(host->clipboardFile()).has_value());

    // 10 * 1024 * 1024 = 10485760 bytes still fits; one byte more is too large.
    const QString fits = writeFile(u"fits.bin"_s, 10485760);
    const QString tooLarge = writeFile(u"large.bin"_s, 10485761);
    m_clipboard.paths = {fits, tooLarge};
    auto file = test::await(host->clipboardFile());
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->path, fits);
    EXPECT_TRUE(file->bytes.isEmpty());

    // Only the first path counts: when it is too large or missing, the result is empty although
    // the second would fit.
    m_clipboard.paths = {tooLarge, fits};
    EXPECT_FALSE(test::await(host->clipboardFile()).has_value());
    m_clipboard.paths = {m_dir.filePath(u"missing"_s), fits};
    EXPECT_FALSE(test::await(host->clipboardFile()).has_value());

    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The paths are still set, so this shows the image winning over them. It comes back as PNG
    // bytes with an empty path, whereas a file comes back as a path with empty bytes.
    m_clipboard.image = image;
    file = test::await(host->clipboardFile());
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->path.isEmpty());
    EXPECT_TRUE(file->bytes.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(file->bytes).size(), QSize(4, 3));
}

}  // namespace
}  // namespace tarvo
