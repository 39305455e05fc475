/*
 * Exercises a storage that keeps one account document per file on a real temporary folder. A write
 * goes to a ".tmp" file that is then renamed over the document, so an interrupted or failed write
 * leaves the old contents readable. The replaced version may stay as a ".old" spare for the next
 * write to reuse, and close() waits for pending writes and removes it. The tests plant leftovers
 * by hand and compare the file byte for byte. Smaller account files live in a folder named after
 * the document.
 */
#include "tarvo_messenger/storage/file_account_storage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/server_identity.h"
#include "tests/support/async.h"
#include "tests/support/error_text.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {
namespace {

class FileAccountStorageTest : public ::testing::Test {
protected:
    QByteArray contents(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // It must return void because ASSERT_TRUE leaves the function with a plain return. It does not
    // create folders, so the parent has to exist already.
    void put(const QString& path, const QByteArray& bytes) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Order matters: path is built from dir, and storage from path. The nested folders do not
    // exist at first, so the first write has to make them.
    QTemporaryDir dir;
    QString path = dir.filePath(u"support/nested/account-abc.json"_s);
    FileAccountStorage storage{path};
};

TEST_F(FileAccountStorageTest, WritesWholeDocumentsAndReadsThemBack) {
    EXPECT_EQ(test::await(storage.read()), std::nullopt);
    EXPECT_FALSE(QFile::exists(path));  // reading creates nothing

    const QByteArray first = R"({"version":1,"b":"ä","a":[1]})";
    test::await(storage.write(first));
    EXPECT_EQ(contents(path), first);
    EXPECT_FALSE(QFile::exists(path + u".tmp"_s));
    EXPECT_EQ(jsonBytes(*test::await(storage.read())), first);

    test::await(storage.write(QByteArray(R"({"version":2})")));
    EXPECT_EQ(contents(path), QByteArray(R"({"version":2})"));
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{u"account-abc.json"_s});
}

TEST_F(FileAccountStorageTest, ACrashBeforeTheRenameKeepsTheOldDocument) {
    test::await(storage.write(QByteArray(R"({"old":true})")));
    // What a crash between writing the temporary file and the rename leaves.
    put(path + u".tmp"_s, QByteArray(R"({"new":tr)"));
    EXPECT_EQ(jsonBytes(*test::await(storage.read())), QByteArray(R"({"old":true})"));
    // The half-written leftover is neither read nor an obstacle; this write replaces it.
    test::await(storage.write(QByteArray(R"({"new":true})")));
    EXPECT_EQ(contents(path), QByteArray(R"({"new":true})"));
    EXPECT_FALSE(QFile::exists(path + u".tmp"_s));
}

TEST_F(FileAccountStorageTest, AFailedWriteLeavesTheOldDocument) {
    test::await(storage.write(QByteArray(R"({"old":true})")));
    // A folder under the temporary name blocks the file there, so the write fails before it gets
    // to the rename.
    ASSERT_TRUE(QDir().mkpath(path + u".tmp"_s));  // the temporary file cannot be made
    EXPECT_THROW(test::await(storage.write(QByteArray(R"({"new":true})"))), Error);
    EXPECT_EQ(contents(path), QByteArray(R"({"old":true})"));
}

TEST_F(FileAccountStorageTest, RefusesMalformedDocuments) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Well-formed JSON that is not an object gives a TypeError, whereas text that cannot be read
    // as JSON gives a FormatError.
    put(path, "[1,2]");
    EXPECT_THROW(test::await(storage.read()), TypeError);
    // C0 80 is an overlong encoding of NUL, which UTF-8 forbids.
    put(path, "{\"a\":\"\xC0\x80\"}");
    EXPECT_THROW(test::await(storage.read()), FormatError);
    put(path, "{\"a\":");
    EXPECT_THROW(test::await(storage.read()), FormatError);
    EXPECT_EQ(contents(path), QByteArray("{\"a\":"));  // nothing repaired
}

TEST_F(FileAccountStorageTest, WritesADocumentPieceByPieceAsItsText) {
    // Pieces around the write block's size: many small records, one larger
    // than a block and one that just fits.
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (int i = 0; i < 3000; ++i) messages.push_back({{"id", std::to_string(i)}, {"sequence", i + 1}});
    // "big" is 3 MiB. "fits" has 1048574 characters, and its two quotes bring it to 1048576 bytes,
    // exactly 1 MiB.
    nlohmann::ordered_json document = {{"version", 1},
                                       {"cursor", 0},
                                       {"outbox", nlohmann::ordered_json::array()},
                                       {"messages", messages},
                                       {"big", std::string(3 << 20, 'b')},
                                       {"fits", std::string((1 << 20) - 2, 'f')},
                                       {"modules", {{"x-v1", {{"a", 1}}}}}};
    const AccountDocument stored = AccountDocument::fromJson(document);
    stored.cacheText();
    test::await(storage.writeDocument(stored));
    // Writing in pieces must give the same bytes as encoding the document in one go, with no comma
    // or key lost where two pieces meet.
    EXPECT_EQ(contents(path), jsonBytes(document));
    EXPECT_FALSE(QFile::exists(path + u".tmp"_s));
}

TEST_F(FileAccountStorageTest, ReplacedVersionsAreGoneByCloseAndLeftoversDoNotHurt) {
    const auto documentOf = [](int version) {
        const AccountDocument document = AccountDocument::fromJson({{"version", version}, {"messages", {}}});
        document.cacheText();
        return document;
    };
    test::await(storage.writeDocument(documentOf(1)));
    // What a crash between the link and the removal leaves beside the document.
    put(path + u".old"_s, QByteArray(R"({"version":0})"));
    // Version 2 meets the planted ".old" file, while versions 3 and 4 follow ordinary
    // replacements.
    for (int version = 2; version <= 4; ++version) {
        test::await(storage.writeDocument(documentOf(version)));
        EXPECT_EQ(contents(path), jsonBytes(documentOf(version).toJson()));
    }
    // The folder is listed only after close(), since a spare may lie beside the document until
    // then.
    test::await(storage.close());
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{u"account-abc.json"_s});
}

// A placed document is in place when placeDocument completes; only the
// folder's flush is left for settled(). Placed and plainly written versions
// take turns with the same spare.
TEST_F(FileAccountStorageTest, APlacedDocumentIsInPlaceBeforeItSettles) {
    test::await(storage.settled());  // nothing placed yet
    const auto documentOf = [](int version) {
        const AccountDocument document = AccountDocument::fromJson({{"version", version}, {"messages", {version}}});
        document.cacheText();
        return document;
    };
    for (int version = 1; version <= 4; ++version) {
        // Versions 1 and 3 are placed, 2 and 4 are written, so each way of writing follows the
        // other.
        if (version % 2) {
            test::await(storage.placeDocument(documentOf(version)));
            // Checked before settled() on purpose: the new contents must be readable by then.
            EXPECT_EQ(contents(path), jsonBytes(documentOf(version).toJson())) << version;
            test::await(storage.settled());
        } else {
            test::await(storage.writeDocument(documentOf(version)));
        }
        EXPECT_EQ(contents(path), jsonBytes(documentOf(version).toJson())) << version;
        EXPECT_FALSE(QFile::exists(path + u".tmp"_s)) << version;
    }
    // The last version was written, not placed, so this also shows that settled() completes when
    // no flush is outstanding.
    test::await(storage.settled());
    test::await(storage.close());
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{u"account-abc.json"_s});
}

// The version a write replaces is overwritten by the next write: cut to the
// new length when it was longer, grown when it was shorter, and never written through when it is
// another name of the document (what a crash between the link and the rename
// leaves), whose old contents a reader holding it still sees.
TEST_F(FileAccountStorageTest, TheReplacedVersionIsReusedButNeverTheDocumentItself) {
    const auto documentOf = [](std::string body) {
        const AccountDocument document = AccountDocument::fromJson({{"version", 1}, {"body", std::move(body)}});
        document.cacheText();
        return document;
    };
    // The lengths make the reused file change size. The third write, 3000 long, takes over the
    // 5000 long first version and must cut it; the fifth, 4000 long, takes over the third and must
    // grow it.
    const std::string sizes[] = {std::string(5000, 'a'), "b", std::string(3000, 'c'), "d", std::string(4000, 'e')};
    for (const std::string& body : sizes) {
        test::await(storage.writeDocument(documentOf(body)));
        EXPECT_EQ(contents(path), jsonBytes(documentOf(body).toJson()));
    }

    // Another name of the document as the spare or as the temporary file:
    // a hard link (a crash's leftover) or a symbolic one.
    struct Case {
        const char* name;
        QString leftover;
        bool symbolic;
    };
    const Case cases[] = {{"hard link as spare", path + u".old"_s, false},
                          {"symbolic link as spare", path + u".old"_s, true},
                          {"hard link as temporary", path + u".tmp"_s, false},
                          {"symbolic link as temporary", path + u".tmp"_s, true}};
    // Has to equal the last body written above, because the first case expects the held file to
    // show it.
    std::string last(4000, 'e');
    for (const Case& c : cases) {
        // A link cannot be created over an existing name, so a spare left by the writes above or
        // by an earlier case goes first.
        QFile::remove(c.leftover);
        std::error_code error;
        const std::filesystem::path document(path.toStdString());
        const std::filesystem::path leftover(c.leftover.toStdString());
        if (c.symbolic) {
            std::filesystem::create_symlink(document, leftover, error);
        } else {
            std::filesystem::create_hard_link(document, leftover, error);
        }
        ASSERT_FALSE(error) << c.name;
        // Opened before the write, this handle stays on the old file even after the name points to
        // a new one.
        QFile held(path);
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        // One character longer each time, so a write through the link would show up in the held
        // file.
        const std::string next = last + "+";
        test::await(storage.writeDocument(documentOf(next)));
        EXPECT_EQ(contents(path), jsonBytes(documentOf(next).toJson())) << c.name;
        EXPECT_EQ(held.readAll(), jsonBytes(documentOf(last).toJson())) << c.name;
        last = next;
    }
    test::await(storage.close());
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{u"account-abc.json"_s});
}

TEST_F(FileAccountStorageTest, KeepsTheAccountsFilesInItsFolder) {
    test::await(storage.writeAccountFile(u"otp-vault-1.json"_s, "first"));
    const QString folder = dir.filePath(u"support/nested/account-abc"_s);
    EXPECT_EQ(storage.folder(), folder);
    EXPECT_EQ(contents(folder + u"/otp-vault-1.json"_s), QByteArray("first"));
    test::await(storage.writeAccountFile(u"otp-vault-1.json"_s, "second"));
    EXPECT_EQ(test::await(storage.readAccountFile(u"otp-vault-1.json"_s)), QByteArray("second"));
    // The second write replaced the first and left no temporary file in the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{u"otp-vault-1.json"_s});
    EXPECT_THROW(test::await(storage.readAccountFile(u"otp-vault-2.json"_s)), Error);

    // A name must not be empty, lead out of the folder, start with a dot or contain a slash. The
    // ending ".tmp" is refused too, as it marks temporary files.
    for (const QString& name : {u""_s, u"../account-abc.json"_s, u".hidden"_s, u"a/b"_s, u"x.tmp"_s}) {
        EXPECT_EQ(test::errorOf([&] { test::await(storage.writeAccountFile(name, "x")); }),
                  u"ArgumentError: Invalid file name"_s)
            << name.toStdString();
    }
}

// Whoever opens the file next (the program started again) reads what the
// last write wrote, also a write whose caller went away meanwhile.
TEST_F(FileAccountStorageTest, CloseEndsAfterTheWritesUnderWay) {
    // Long enough that removing the spare would end well before it.
    const AccountDocument document =
        AccountDocument::fromJson({{"version", 1}, {"messages", {}}, {"big", std::string(16 << 20, 'b')}});
    document.cacheText();
    // A plain write, and a placed one whose folder flush is still to come.
    for (const bool placed : {false, true}) {
        SCOPED_TRACE(placed ? "placed" : "written");
        // Each round needs its own storage, since a closed one cannot be used again.
        FileAccountStorage closing(path);
        { QCoro::Task<void> abandoned = placed ? closing.placeDocument(document) : closing.writeDocument(document); }
        // The task was destroyed at the end of its block, so nobody else waits for the write. If
        // close() returned early, the 16 MiB document would be missing or incomplete.
        test::await(closing.close());
        EXPECT_EQ(contents(path), jsonBytes(document.toJson()));
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{u"account-abc.json"_s});
        // Both rounds write the same document; without the removal the second could pass on the
        // file left by the first.
        QFile::remove(path);
    }
}

TEST_F(FileAccountStorageTest, NothingWorksAfterClose) {
    test::await(storage.write(QByteArray("{}")));
    test::await(storage.close());
    // Reading, writing and placing are tried in turn, and each must fail with the same StateError.
    for (int i = 0; i < 3; ++i) {
        try {
            if (i == 0) {
                test::await(storage.read());
            } else if (i == 1) {
                test::await(storage.write(QByteArray(R"({"x":1})")));
            } else {
                test::await(storage.placeDocument(AccountDocument()));
            }
            ADD_FAILURE() << "no failure after close";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), u"Storage closed"_s);
        }
    }
    // The refused write of {"x":1} did not reach the file.
    EXPECT_EQ(contents(path), QByteArray("{}"));
}

TEST(OpenAccountStorage, NamesTheFileAfterTheAccountIdentity) {
    const QString folder = u"/data/support"_s;
    auto storage = test::await(openAccountStorage(QString::fromLatin1(kDefaultServerOrigin), u"alice"_s, folder));
    auto* file = dynamic_cast<FileAccountStorage*>(storage.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file(), folder + u"/account-"_s +
                                accountIdentityDigest(QString::fromLatin1(kIdentityServerOrigin), u"alice"_s) +
                                u".json"_s);
    // A slash, "account-" with 8 characters, 64 hex digits of SHA-256 and ".json" with 5. For this
    // folder of 13 characters that makes 91.
    EXPECT_EQ(file->file().size(), folder.size() + 1 + 8 + 64 + 5);
    // The other built-in origin leads to the same file, so an account keeps its document whichever
    // of the two is used.
    auto same = test::await(openAccountStorage(QString::fromLatin1(kIdentityServerOrigin), u"alice"_s, folder));
    EXPECT_EQ(dynamic_cast<FileAccountStorage*>(same.get())->file(), file->file());
    // Opening only works out the name; it creates no document.
    EXPECT_FALSE(QFile::exists(file->file()));
}

}  // namespace
}  // namespace tarvo
