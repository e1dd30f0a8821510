// Plug-ins and programs built apart reach an archive and its streams through
// their virtual tables: each operation keeps its slot.
#include <gtest/gtest.h>

#include "archive/file_archive.h"
#include "slot_position.h"

namespace {

using testslots::ExpectSlots;
using testslots::Slot;
using testslots::SlotCount;

// Slots count from 0, and a caller built earlier has the numbers compiled in. A method inserted
// after Seek would move Truncate from 12 to 13, and an old caller using slot 12 would then run the
// new method. Reordering declarations does the same, even though all sources still compile.
TEST(InterfaceSlots, FileArchive) {
    // The first three rows are the reference-counting calls, which keep slots 0 to 2 in the two
    // stream interfaces as well; the archive's own operations start at 3.
    ExpectSlots({
        {"archive QueryInterface", Slot(&IZVFileArchive::QueryInterface), 0},
        {"archive AddRef", Slot(&IZVFileArchive::AddRef), 1},
        {"archive Release", Slot(&IZVFileArchive::Release), 2},
        {"archive GetFileSize", Slot(&IZVFileArchive::GetFileSize), 3},
        {"archive GetPosition", Slot(&IZVFileArchive::GetPosition), 4},
        {"archive GetOpenMode", Slot(&IZVFileArchive::GetOpenMode), 5},
        {"archive GetTextEncoding", Slot(&IZVFileArchive::GetTextEncoding), 6},
        {"archive GetStreamIn", Slot(&IZVFileArchive::GetStreamIn), 7},
        {"archive GetStreamOut", Slot(&IZVFileArchive::GetStreamOut), 8},
        {"archive SetKeepLength", Slot(&IZVFileArchive::SetKeepLength), 9},
        {"archive GetKeepLength", Slot(&IZVFileArchive::GetKeepLength), 10},
        {"archive Seek", Slot(&IZVFileArchive::Seek), 11},
        {"archive Truncate", Slot(&IZVFileArchive::Truncate), 12},
        {"archive Flush", Slot(&IZVFileArchive::Flush), 13},
        {"archive IsEndOfFile", Slot(&IZVFileArchive::IsEndOfFile), 14},
        {"archive ReadText", Slot(&IZVFileArchive::ReadText), 15},
        {"archive Read", Slot(&IZVFileArchive::Read), 16},
        {"archive ReadChar", Slot(&IZVFileArchive::ReadChar), 17},
        {"archive ReadUChar", Slot(&IZVFileArchive::ReadUChar), 18},
        {"archive ReadShort", Slot(&IZVFileArchive::ReadShort), 19},
        {"archive ReadUShort", Slot(&IZVFileArchive::ReadUShort), 20},
        {"archive ReadLong", Slot(&IZVFileArchive::ReadLong), 21},
        {"archive ReadULong", Slot(&IZVFileArchive::ReadULong), 22},
        {"archive ReadInt64", Slot(&IZVFileArchive::ReadInt64), 23},
        {"archive ReadUInt64", Slot(&IZVFileArchive::ReadUInt64), 24},
        {"archive ReadFloat", Slot(&IZVFileArchive::ReadFloat), 25},
        {"archive ReadDouble", Slot(&IZVFileArchive::ReadDouble), 26},
        {"archive ReadAnsiChar", Slot(&IZVFileArchive::ReadAnsiChar), 27},
        {"archive ReadWideChar", Slot(&IZVFileArchive::ReadWideChar), 28},
        {"archive WriteText", Slot(&IZVFileArchive::WriteText), 29},
        {"archive WriteTextN", Slot(&IZVFileArchive::WriteTextN), 30},
        {"archive Write", Slot(&IZVFileArchive::Write), 31},
        {"archive WriteChar", Slot(&IZVFileArchive::WriteChar), 32},
        {"archive WriteUChar", Slot(&IZVFileArchive::WriteUChar), 33},
        {"archive WriteShort", Slot(&IZVFileArchive::WriteShort), 34},
        {"archive WriteUShort", Slot(&IZVFileArchive::WriteUShort), 35},
        {"archive WriteLong", Slot(&IZVFileArchive::WriteLong), 36},
        {"archive WriteULong", Slot(&IZVFileArchive::WriteULong), 37},
        {"archive WriteInt64", Slot(&IZVFileArchive::WriteInt64), 38},
        {"archive WriteUInt64", Slot(&IZVFileArchive::WriteUInt64), 39},
        {"archive WriteFloat", Slot(&IZVFileArchive::WriteFloat), 40},
        {"archive WriteDouble", Slot(&IZVFileArchive::WriteDouble), 41},
        {"archive WriteAnsiChar", Slot(&IZVFileArchive::WriteAnsiChar), 42},
        {"archive WriteWideChar", Slot(&IZVFileArchive::WriteWideChar), 43},
    });
    // The last row is slot 43, so the table holds 44 entries. A method added at the end leaves
    // each row above correct, and this count is what notices it.
    EXPECT_EQ(SlotCount<IZVFileArchive>(), 44);
}

// A stream object derives from both stream interfaces and has a separate table for each, so the
// numbering starts again at 0 here.
TEST(InterfaceSlots, StreamIn) {
    ExpectSlots({
        {"stream in QueryInterface", Slot(&IStreamIn::QueryInterface), 0},
        {"stream in AddRef", Slot(&IStreamIn::AddRef), 1},
        {"stream in Release", Slot(&IStreamIn::Release), 2},
        {"stream in ReadText", Slot(&IStreamIn::ReadText), 3},
        {"stream in Read", Slot(&IStreamIn::Read), 4},
    });
    // Two operations after the three reference-counting calls make 5.
    EXPECT_EQ(SlotCount<IStreamIn>(), 5);
}

// Slots 3 and 4 mean writing here but reading in IStreamIn. A pointer to one interface used as the
// other would therefore call the wrong operation, which is why QueryInterface casts to the
// matching base before handing a pointer out.
TEST(InterfaceSlots, StreamOut) {
    ExpectSlots({
        {"stream out QueryInterface", Slot(&IStreamOut::QueryInterface), 0},
        {"stream out AddRef", Slot(&IStreamOut::AddRef), 1},
        {"stream out Release", Slot(&IStreamOut::Release), 2},
        {"stream out WriteText", Slot(&IStreamOut::WriteText), 3},
        {"stream out Write", Slot(&IStreamOut::Write), 4},
    });
    // Checked apart from the rows, because a sixth method at the end would shift none of them.
    EXPECT_EQ(SlotCount<IStreamOut>(), 5);
}

}  // namespace
