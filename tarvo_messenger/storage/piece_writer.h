#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <vector>

class QFile;

namespace tarvo {

// Writes a text handed over in pieces (AccountDocument::writeText) to a file
// in few system calls and without joining it: where the system writes from
// many buffers at once, the pieces go out from where they lie; elsewhere
// they are gathered into blocks. The pieces must stay valid until finish().
// Throws Error("Could not write account document: ...") on a failed write.
class PieceWriter {
public:
    // file is open for writing, unbuffered; writing starts at its position.
    explicit PieceWriter(QFile& file);
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void put(const char* data, qsizetype size);
    // Writes what is still pending.
    void finish();
    // Bytes handed over so far.
    qint64 size() const { return m_size; }

private:
    struct Piece {
        const char* data;
        std::size_t size;
    };
    void writePending();

    QFile& m_file;
    std::vector<Piece> m_pending;
    QByteArray m_block;
    qint64 m_size = 0;
};

}  // namespace tarvo
