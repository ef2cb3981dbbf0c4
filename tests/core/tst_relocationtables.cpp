/*
 * Checks which whole pages of an object's relocation table are reported as releasable, and that
 * this process still works once they are released. The first test feeds releasable() made-up
 * program headers and dynamic entries, row by row, with the expected range or 0 to 0 for none. The
 * second collects the ranges of the objects really loaded, calls release() and looks in the
 * kernel's page map to see that the pages are gone. It then runs and loads more code, which needs
 * the process intact.
 */
#include "core/RelocationTables.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

// Which pages of a loaded object's relocation table may leave the resident set, and that
// releasing them leaves a running process whole.
class TestRelocationTables : public QObject
{
    Q_OBJECT
private slots:
    void releasable_data();
    void releasable();
    void releasesTheTablesOfThisProcess();
};

namespace {

// Fixed, so the expected addresses of the made-up objects do not depend on the machine's page
// size.
constexpr quintptr page = 4096;
// Where the made-up objects below are loaded.
constexpr quintptr loadedAt = quintptr(0x7f0000000000);

using Entries = QVector<QPair<qint64, quint64>>;

// The part of a program header that the rows vary. The offset is relative to loadedAt.
struct Segment {
    quint32 type;
    quint32 flags;
    quintptr offset;
    quintptr size;
};
using Segments = QVector<Segment>;

} // namespace

// Needed for the types to be used as test data columns. The alias also keeps the commas of the
// template arguments out of the macro.
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(Segments)

void TestRelocationTables::releasable_data()
{
    QTest::addColumn<Segments>("segments");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<quintptr>("from");
    QTest::addColumn<quintptr>("to");

    // A library as linked: read-only head with the table, code, then the writable segment
    // (with the relocated read-only data and the dynamic section).
    const Segments library{{PT_LOAD, PF_R, 0, 0x500000},
                           {PT_LOAD, PF_R | PF_X, 0x500000, 0x1000000},
                           {PT_LOAD, PF_R | PF_W, 0x1500000, 0x100000}};
    // The table starts and ends inside a page, and those edge pages also hold other data. The
    // start 0x4b0b8 is rounded up to 0x4c000, the end 0x4b0b8 + 0x4998b8 = 0x4e4970 down to
    // 0x4e4000, which leaves 0x498 whole pages.
    const quintptr table = loadedAt + 0x4b0b8;
    const quint64 size = 0x4998b8;
    const quintptr from = loadedAt + 0x4c000;
    const quintptr to = (table + size) & ~(page - 1);

    QTest::newRow("table in the read-only head") << library << Entries{{DT_RELA, table}, {DT_RELASZ, size}} << from << to;
    // Here the entry holds 0x4b0b8 instead of an address. It must give the same range as the row
    // above.
    QTest::newRow("entry still an offset") << library << Entries{{DT_RELA, table - loadedAt}, {DT_RELASZ, size}} << from
                                           << to;
    // A read-only segment with code counts as well: 0x600010 rounds up to 0x601000 and the end
    // 0x603010 down to 0x603000.
    QTest::newRow("table in the code segment")
        << library << Entries{{DT_RELA, loadedAt + 0x600010}, {DT_RELASZ, 0x3000}} << (loadedAt + 0x601000)
        << (loadedAt + 0x603000);
    // With text relocations the loader writes into otherwise read-only segments, so their pages
    // may differ from the file. The tag's presence is enough; its value is 0 here.
    QTest::newRow("text relocations") << library << Entries{{DT_RELA, table}, {DT_RELASZ, size}, {DT_TEXTREL, 0}}
                                      << quintptr(0) << quintptr(0);
    // The same statement made as one bit in DT_FLAGS, next to another bit, so the flag has to be
    // tested on its own.
    QTest::newRow("text relocations flagged") << library
                                              << Entries{{DT_FLAGS, DF_BIND_NOW | DF_TEXTREL}, {DT_RELA, table}, {DT_RELASZ, size}}
                                              << quintptr(0) << quintptr(0);
    // Writable pages can hold changes that exist only in memory.
    QTest::newRow("table in a writable segment")
        << library << Entries{{DT_RELA, loadedAt + 0x1500000}, {DT_RELASZ, 0x10000}} << quintptr(0) << quintptr(0);
    // Starts at 0x4ff000 and ends at 0x501000, which is 0x1000 beyond the end of the first
    // segment.
    QTest::newRow("table past its segment's end")
        << library << Entries{{DT_RELA, loadedAt + 0x4ff000}, {DT_RELASZ, 0x2000}} << quintptr(0) << quintptr(0);
    QTest::newRow("table outside the object")
        << library << Entries{{DT_RELA, loadedAt + 0x2000000}, {DT_RELASZ, 0x10000}} << quintptr(0) << quintptr(0);
    // From 0x1800 to 0x2800 no page is covered completely: both ends round to 0x2000. The expected
    // result is 0 to 0, not an empty range at that address.
    QTest::newRow("no whole page") << library << Entries{{DT_RELA, loadedAt + 0x1800}, {DT_RELASZ, 0x1000}}
                                   << quintptr(0) << quintptr(0);
    QTest::newRow("no table") << library << Entries{{DT_RELASZ, size}} << quintptr(0) << quintptr(0);
    QTest::newRow("no size") << library << Entries{{DT_RELA, table}} << quintptr(0) << quintptr(0);
    // The single segment matters: releasable() below adds a PT_DYNAMIC header only when a row has
    // more than one.
    QTest::newRow("no dynamic section") << Segments{{PT_LOAD, PF_R, 0, 0x500000}} << Entries{{DT_RELA, table}, {DT_RELASZ, size}}
                                        << quintptr(0) << quintptr(0);
}

void TestRelocationTables::releasable()
{
    QFETCH(Segments, segments);
    QFETCH(Entries, entries);
    QFETCH(quintptr, from);
    QFETCH(quintptr, to);

    QVector<ElfW(Dyn)> dynamic;
    for (const auto &entry : qAsConst(entries)) {
        ElfW(Dyn) made{};
        made.d_tag = entry.first;
        made.d_un.d_val = entry.second;
        dynamic.append(made);
    }
    // A zeroed entry is DT_NULL, which ends the dynamic section; without it a reader would run
    // past the vector.
    dynamic.append(ElfW(Dyn){});
    QVector<ElfW(Phdr)> headers;
    for (const Segment &segment : qAsConst(segments)) {
        ElfW(Phdr) header{};
        header.p_type = segment.type;
        header.p_flags = segment.flags;
        header.p_vaddr = segment.offset;
        header.p_memsz = segment.size;
        headers.append(header);
    }
    // The dynamic section is read where the object says it is loaded: here, in this test.
    if (segments.size() > 1) {
        ElfW(Phdr) header{};
        header.p_type = PT_DYNAMIC;
        // Adding the load address to this value gives the vector's real address again, even if the
        // unsigned subtraction wrapped around. The vector must not grow after this, or the address
        // would be stale.
        header.p_vaddr = reinterpret_cast<quintptr>(dynamic.constData()) - loadedAt;
        headers.append(header);
    }
    dl_phdr_info object{};
    object.dlpi_addr = loadedAt;
    object.dlpi_phdr = headers.constData();
    object.dlpi_phnum = ElfW(Half)(headers.size());

    const RelocationTables::Range range = RelocationTables::releasable(object, page);
    QCOMPARE(range.from, from);
    QCOMPARE(range.to, to);
}

namespace {

// Whether the page at address is mapped into this process (bit 63 of its pagemap entry).
bool isMapped(quintptr address)
{
    // The page map has one 8-byte entry per virtual page. With 4096-byte pages, address
    // 0x7f0000002000 is page 0x7f0000002, read at offset 0x3f800000010.
    QFile pagemap(QStringLiteral("/proc/self/pagemap"));
    // A failed read counts as mapped, so the test fails instead of passing without having looked.
    if (!pagemap.open(QIODevice::ReadOnly) || !pagemap.seek(qint64(address / quintptr(sysconf(_SC_PAGESIZE))) * 8))
        return true;
    quint64 entry = 0;
    if (pagemap.read(reinterpret_cast<char *>(&entry), sizeof entry) != sizeof entry)
        return true;
    return (entry >> 63) != 0;
}

int collectRange(dl_phdr_info *object, size_t, void *data)
{
    const RelocationTables::Range range = RelocationTables::releasable(*object, quintptr(sysconf(_SC_PAGESIZE)));
    if (!range.isEmpty())
        static_cast<QVector<RelocationTables::Range> *>(data)->append(range);
    // Zero tells dl_iterate_phdr to go on to the next object.
    return 0;
}

} // namespace

void TestRelocationTables::releasesTheTablesOfThisProcess()
{
    QVector<RelocationTables::Range> ranges;
    // Collected before the release, so that the byte count it returns and the pages it dropped can
    // be compared with this list.
    dl_iterate_phdr(&collectRange, &ranges);
    // Qt's libraries at least have tables of whole pages.
    QVERIFY(!ranges.isEmpty());
    qint64 expected = 0;
    for (const RelocationTables::Range &range : qAsConst(ranges))
        expected += qint64(range.to - range.from);

    QCOMPARE(RelocationTables::release(), expected);
    const quintptr pageSize = quintptr(sysconf(_SC_PAGESIZE));
    for (const RelocationTables::Range &range : qAsConst(ranges)) {
        for (quintptr at = range.from; at < range.to; at += pageSize)
            QVERIFY2(!isMapped(at), qPrintable(QString::number(at, 16)));
    }

    // Still whole: code bound lazily after the release, and a library loaded after it.
    const QRegularExpression pattern(QStringLiteral("^(\\d{4})-\\d\\d-\\d\\d"));
    QVERIFY(pattern.match(QDateTime::fromSecsSinceEpoch(0, Qt::UTC).toString(Qt::ISODate)).hasMatch());
    QCOMPARE(pattern.match(QStringLiteral("2026-12-17")).captured(1), QStringLiteral("2026"));
    // Loading a library makes the dynamic linker relocate it and look up symbols in the objects
    // already loaded. RTLD_NOW has that done before dlopen returns.
    void *sql = dlopen("libQt5Sql.so.5", RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(sql, dlerror());
    using Drivers = QStringList (*)();
    const auto drivers = reinterpret_cast<Drivers>(dlsym(sql, "_ZN12QSqlDatabase7driversEv"));
    QVERIFY(drivers);
    // The number of drivers does not matter and may be zero; the call has to run and return.
    QVERIFY(drivers().size() >= 0);
    // A second release finds the same tables again, and the one of the library loaded since.
    QVERIFY(RelocationTables::release() >= expected);
}

QTEST_GUILESS_MAIN(TestRelocationTables)
#include "tst_relocationtables.moc"
