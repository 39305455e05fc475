/*
 * Queues the pieces of a text and sends them to an open file in a few large writes. put() counts
 * each piece and calls writePending() when the queue is full; finish() sends the remainder. Off
 * Windows the queue holds pointers only, so the caller's bytes are read at the write, not in
 * put(). The destructor writes nothing, so pieces still queued without finish() are lost.
 */
#include "tarvo_messenger/storage/piece_writer.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <sys/uio.h>
#include <climits>
#endif

#include "message_pipeline/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {

namespace {

#ifdef Q_OS_WIN
// Without a gathering write, pieces are copied into blocks of this size.
constexpr qsizetype kBlock = 1 << 20;
#else
// Pieces per gathering write; the system takes at most IOV_MAX.
#ifdef IOV_MAX
constexpr std::size_t kPiecesPerWrite = std::min<std::size_t>(IOV_MAX, 1024);
#else
constexpr std::size_t kPiecesPerWrite = 16;
#endif
#endif

[[noreturn]] void failWrite(const QString& reason) {
    throw Error(u"Could not write account document: "_s + reason);
}

}  // namespace

PieceWriter::PieceWriter(QFile& file) : m_file(file) {
#ifdef Q_OS_WIN
    m_block.reserve(kBlock);
#else
    m_pending.reserve(kPiecesPerWrite);
#endif
}

PieceWriter::~PieceWriter() = default;

void PieceWriter::put(const char* data, qsizetype size) {
    if (size <= 0) return;
    m_size += size;
#ifdef Q_OS_WIN
    // Flushing first keeps the pieces in order: with 1,000,000 bytes gathered, a piece of 100,000
    // would pass 1,048,576, so the block goes out before it. A piece of kBlock or more thus finds
    // the block empty and can bypass it.
    if (m_block.size() + size > kBlock && !m_block.isEmpty()) writePending();
    if (size >= kBlock) {
        if (m_file.write(data, size) != size) failWrite(m_file.errorString());
    } else {
        m_block.append(data, size);
    }
#else
    m_pending.push_back({data, std::size_t(size)});
    if (m_pending.size() == kPiecesPerWrite) writePending();
#endif
}

void PieceWriter::finish() {
    writePending();
}

void PieceWriter::writePending() {
#ifdef Q_OS_WIN
    if (m_block.isEmpty()) return;
    if (m_file.write(m_block) != m_block.size()) failWrite(m_file.errorString());
    // Emptied by resize, the block keeps its reserved capacity for the next pieces.
    m_block.resize(0);
#else
    std::vector<iovec> pieces;
    pieces.reserve(m_pending.size());
    for (const Piece& piece : m_pending) pieces.push_back({const_cast<char*>(piece.data), piece.size});
    m_pending.clear();
    std::size_t first = 0;
    while (first < pieces.size()) {
        const ssize_t written = ::writev(m_file.handle(), pieces.data() + first, int(pieces.size() - first));
        if (written < 0) {
            if (errno == EINTR) continue;
            failWrite(QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (written == 0) failWrite(u"nothing written"_s);
        // A short write leaves the rest of a piece, or later pieces, to go again.
        auto left = std::size_t(written);
        while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        // With pieces of 10, 20 and 30 bytes and 25 written, the first is passed and the second
        // resumes at byte 15 with 5 left.
        if (left > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
#endif
}

}  // namespace tarvo
