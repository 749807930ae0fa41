/*
 * Unit tests for the crate-settings code, split into four groups. The 1024-byte settings image is
 * built from in-memory rows, or from rows loaded out of a temporary SQLite file, and checked byte
 * by byte. The read-back decoder is fed hand-made images, and its output is also compared with the
 * rows that built them. Address and Ethernet command parsing is tested. The pure helpers behind
 * the editing grids (wide-board capacity, port channel lists, reserve cells, choices and colours,
 * the cross-connect grid) each get data-driven cases that call them directly with small arrays.
 */
#include "config/ethsettings.h"
#include "config/settingsimage.h"
#include "config/settingsrules.h"
#include "database/database.h"
#include "database/settingsrows.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using Rows = vdb::CrateSettingsRows;
using Mutate = std::function<void(Rows &)>;
using Bytes = QVector<QPair<int, int>>;   // (offset, expected byte)
// Registering both types lets QTest data columns carry a row-editing lambda and a list of (offset,
// byte) pairs.
Q_DECLARE_METATYPE(Mutate)
Q_DECLARE_METATYPE(Bytes)

namespace {

// Builds a kit row for one board slot and complect; every other field keeps the KitRow default,
// which several cases rely on (for example errOut left false).
vdb::KitRow kit(int board, int complect)
{
    vdb::KitRow k;
    k.board = board;
    k.complect = complect;
    return k;
}

// Inclusive on both ends, so range(302, 318, 0xFF) yields 17 pairs.
Bytes range(int from, int to, int value)
{
    Bytes b;
    for (int i = from; i <= to; ++i)
        b << qMakePair(i, value);
    return b;
}

}   // namespace

class TstSettingsImage : public QObject
{
    Q_OBJECT
private slots:
    void image_data();
    void image();
    void imageOrderOfRowsDoesNotMatter();
    void loadFromDatabase();
    void readBack_data();
    void readBack();
    void writeThenReadBackKeepsRow();
    void address_data();
    void address();
    void ethernetCheckOrder_data();
    void ethernetCheckOrder();
    void ethernetData();
    void capacity_data();
    void capacity();
    void portChannelItems();
    void reserveCells_data();
    void reserveCells();
    void reserveChoices();
    void reserveColours();
    void crossGrid();
};

// Each row starts from default-constructed rows, applies one edit, and lists only the bytes it
// cares about; bytes not listed are left unchecked.
void TstSettingsImage::image_data()
{
    QTest::addColumn<Mutate>("mutate");
    QTest::addColumn<Bytes>("expected");

    Bytes empty;
    // The full default layout as the cases below use it: trunk flags from 0, synch bytes 5..12 at
    // 8, slot types from 13, per-complect levels 29..156 and kit types 157..284 (16 slots times 8
    // each), control channels 286.., CRC-4 off mask 291, reserves 297..301, error-output mask
    // bytes 302..317, then port records.
    empty << range(0, 4, 0) << range(5, 12, 8) << range(13, 28, 0) << range(29, 285, 0) << range(286, 290, 0xFF)
          << qMakePair(291, 0x1F) << qMakePair(292, 0) << range(293, 296, 0) << range(297, 301, 0xFF)
          << range(302, 318, 0xFF) << range(319, 1023, 0);
    QTest::newRow("empty crate") << Mutate([](Rows &) {}) << empty;

    // A board type in a slot with no kit rows writes only its type byte; all level, type and
    // error-output bytes keep their defaults.
    QTest::newRow("boards without kit rows") << Mutate([](Rows &r) {
        r.krait.sheet[0] = 9;
        r.krait.sheet[1] = 11;
        r.krait.sheet[2] = 1;
    }) << (range(29, 284, 0) << range(302, 318, 0xFF) << qMakePair(13, 9) << qMakePair(14, 11) << qMakePair(15, 1));

    // A reserve number is written as its value minus one (3 gives 0x02), while 0 means none and is
    // written as 0xFF.
    QTest::newRow("Res1 0, Res2 3") << Mutate([](Rows &r) { r.krait.res[1] = 3; })
                                    << Bytes{{297, 0xFF}, {298, 0x02}, {299, 0xFF}};

    // Byte 291 holds one bit per trunk that has CRC-4 switched off, so the all-off default is 0x1F
    // and trunk 5 alone off gives 0x10.
    QTest::newRow("CRC-4 on everywhere") << Mutate([](Rows &r) { r.krait.crc4En.fill(true); }) << Bytes{{291, 0x00}};
    QTest::newRow("CRC-4 off on trunk 5 alone") << Mutate([](Rows &r) {
        r.krait.crc4En.fill(true);
        r.krait.crc4En[4] = false;
    }) << Bytes{{291, 0x10}};

    // Port records sit at 318 + 16*(slot-1), 8 bytes per port, so slot 2 uses 334 and 342. Bytes
    // 1..7 of a record carry their index in the top three bits; 12 channels give 0x20|12 = 0x2C.
    // Port 2's first byte is the channel count before it, here 12.
    QTest::newRow("two-port board in slot 2") << Mutate([](Rows &r) {
        r.krait.sheet[1] = 11;
        vdb::KitRow p1 = kit(2, 1);
        p1.channelCount = 12;
        p1.mode = false;
        p1.loopMode = 0;
        vdb::KitRow p2 = kit(2, 2);
        p2.channelCount = 8;
        r.kits = {p1, p2};
    }) << Bytes{{334, 0x00}, {335, 0x2C}, {342, 0x0C}, {343, 0x28}, {318, 0xFF}};

    // Trunk 2's control channel is not written because it is unused (287 stays 0xFF), and its
    // control-error bit is dropped from byte 4 as well.
    QTest::newRow("control channel flags") << Mutate([](Rows &r) {
        r.krait.ctrlUsed[0] = true;
        r.krait.ctrlChannel[0] = 16;
        r.krait.cErr[0] = true;
        r.krait.ctrlUsed[1] = false;
        r.krait.ctrlChannel[1] = 7;
        r.krait.cErr[1] = true;
    }) << Bytes{{286, 16}, {287, 0xFF}, {4, 0x01}};

    // Rows are placed by their order number, not by insertion order, and each byte holds source
    // minus one. Only eight fit, so the ninth row must not spill into byte 13, the first slot-type
    // byte.
    QTest::newRow("nine Synch rows") << Mutate([](Rows &r) {
        for (int i = 9; i >= 1; --i)   // out of order on purpose
            r.synch << vdb::SynchRow{i, i == 9 ? 2 : i + 1};
    }) << Bytes{{5, 1}, {6, 2}, {7, 3}, {8, 4}, {9, 5}, {10, 6}, {11, 7}, {12, 8}, {13, 0}};

    // Unset synch positions after the given rows keep the default 8.
    QTest::newRow("two Synch rows") << Mutate([](Rows &r) {
        r.synch << vdb::SynchRow{1, 9} << vdb::SynchRow{2, 6};
    }) << (Bytes{{5, 8}, {6, 5}} << range(7, 12, 8));

    // One mask byte per slot from 302: eight complects with errOut set keep 0xFF, while four
    // default rows on slot 4 clear bits 0..3 and give 0xF0. Slots 1 and 5 have no rows and stay
    // 0xFF.
    QTest::newRow("error-output mask runs over slots") << Mutate([](Rows &r) {
        r.krait.sheet[2] = 9;
        r.krait.sheet[3] = 9;
        for (int c = 1; c <= 8; ++c) {
            vdb::KitRow k = kit(3, c);
            k.errOut = true;
            r.kits << k;
        }
        for (int c = 1; c <= 4; ++c)
            r.kits << kit(4, c);
    }) << Bytes{{304, 0xFF}, {305, 0xF0}, {302, 0xFF}, {306, 0xFF}};

    // Complect 2 with errOut false clears bit 1 of slot 1's mask (0xFD). The type-1 board in slot
    // 2 has a row but keeps 0xFF.
    QTest::newRow("type-10 error output") << Mutate([](Rows &r) {
        r.krait.sheet[0] = 10;
        vdb::KitRow k = kit(1, 2);
        k.errOut = false;
        r.kits << k;
        r.krait.sheet[1] = 1;   // other types keep 0xFF even with rows
        vdb::KitRow other = kit(2, 1);
        r.kits << other;
    }) << Bytes{{302, 0xFD}, {303, 0xFF}};

    // Byte 318 ends the 0xFF run and is also the first byte of slot 1's port record, so it drops
    // to 0 only when slot 1 holds a two-port board.
    QTest::newRow("slot 1 not two-port") << Mutate([](Rows &r) {
        r.krait.sheet[0] = 1;
        r.kits << kit(1, 1);
    }) << Bytes{{318, 0xFF}, {319, 0}};
    QTest::newRow("slot 1 two-port with port 1") << Mutate([](Rows &r) {
        r.krait.sheet[0] = 11;
        r.kits << kit(1, 1);
    }) << Bytes{{318, 0x00}, {319, 0x20}, {320, 0x40}, {325, 0xE0}};

    // A port 2 row with no port 1 row leaves port 1's bytes at zero and still writes port 2 at
    // offset 72 in slot 5's record, with 0x20|5 for its five channels.
    QTest::newRow("port 2 without port 1") << Mutate([](Rows &r) {
        r.krait.sheet[4] = 11;
        vdb::KitRow k = kit(5, 2);
        k.channelCount = 5;
        r.kits << k;
    }) << Bytes{{318 + 64, 0}, {318 + 64 + 1, 0}, {318 + 72, 0x00}, {318 + 73, 0x25}};

    // Slot 16's record starts at 318 + 15*16 = 558. Every field is set so that bytes 559..565 all
    // change, and the complect 3 row must not write anything past the second port.
    QTest::newRow("port record fields") << Mutate([](Rows &r) {
        r.krait.sheet[15] = 11;
        vdb::KitRow k = kit(16, 1);
        k.channelCount = 31;
        k.mode = true;
        k.sendDtr = true;
        k.loopMode = 2;
        k.loopLL = true;
        k.streamCtrl = 2;
        k.cstMode = 3;
        k.txcInv = true;
        k.bitRate = 16;
        k.stopBit = 2;
        k.parity = 4;
        k.interface = 6;
        k.rxcInv = true;
        k.bitCount = 8;
        k.loopRL = true;
        vdb::KitRow third = kit(16, 3);   // only ports 1 and 2 exist
        third.channelCount = 3;
        r.kits << k << third;
    }) << Bytes{{558, 0x00}, {559, 0x3F}, {560, 0x5B}, {561, 0x7E}, {562, 0x90}, {563, 0xB2},
                {564, 0xD6}, {565, 0xF8}, {566, 0},    {567, 0},    {573, 0}};

    // Levels go to 29 + 8*(slot-1) + complect-1 (31 here) and types to the same index plus 128
    // (159). A row for an empty slot writes nothing, and complect 9 would land on slot 2's first
    // cell at 37, which must stay 0.
    QTest::newRow("levels and kit types") << Mutate([](Rows &r) {
        r.krait.sheet[0] = 1;
        vdb::KitRow k = kit(1, 3);
        k.daStrength = -7;
        k.adStrength = 5;
        k.type = 1;
        vdb::KitRow noBoard = kit(2, 1);   // slot 2 has no board
        noBoard.adStrength = 3;
        noBoard.type = 4;
        vdb::KitRow ninth = kit(1, 9);
        ninth.type = 2;
        r.kits << k << noBoard << ninth;
    }) << Bytes{{31, 0x3D}, {159, 1}, {37, 0}, {165, 0}, {29 + 8, 0}, {157 + 8, 0}};

    // A type of -1 is stored as its low byte, 0xFF, at 157 + 72 + 3 for slot 10 complect 4.
    QTest::newRow("kit type -1 as a low byte") << Mutate([](Rows &r) {
        r.krait.sheet[9] = 10;
        vdb::KitRow k = kit(10, 4);
        k.type = -1;
        r.kits << k;
    }) << Bytes{{157 + 72 + 3, 0xFF}};

    // A slot-17 row must leave every level, type and error-output byte at its default.
    QTest::newRow("rows past slot 16 end the walk") << Mutate([](Rows &r) {
        r.krait.sheet[0] = 9;
        vdb::KitRow bad = kit(17, 1);
        bad.type = 5;
        r.kits << bad;
    }) << (range(29, 284, 0) << range(302, 318, 0xFF));

    // Slot values are cut to their low byte: 1000 gives 232 and 1005 gives 237.
    QTest::newRow("slot markers as low bytes") << Mutate([](Rows &r) {
        r.krait.sheet[0] = 6;
        r.krait.sheet[1] = 1000;
        r.krait.sheet[2] = 1005;
    }) << Bytes{{13, 6}, {14, 232}, {15, 237}};

    // Each flag family gets its own byte with bit n for trunk n+1: used {1,0,1,0,1} gives 0x15.
    // Control-error byte 4 stays 0 because no control channel is used.
    QTest::newRow("trunk flag families") << Mutate([](Rows &r) {
        r.krait.used = {true, false, true, false, true};
        r.krait.mode[4] = true;
        r.krait.err = {true, true, false, false, false};
        r.krait.sErr[3] = true;
        r.krait.data16ch[1] = true;
        r.krait.crc4Err[2] = true;
    }) << Bytes{{0, 0x15}, {1, 0x10}, {2, 0x03}, {3, 0x08}, {4, 0}, {285, 0x02}, {292, 0x04}};

    // Sixteen filter flags go four per byte from 293: filter 6 is bit 1 of 294 and filter 16 is
    // bit 3 of 296.
    QTest::newRow("noise suppressors") << Mutate([](Rows &r) {
        r.krait.filter[0] = true;
        r.krait.filter[5] = true;
        r.krait.filter[15] = true;
    }) << Bytes{{293, 0x01}, {294, 0x02}, {295, 0x00}, {296, 0x08}};

    // The five cross-connect values are copied as they are to 574..578, and 579 stays zero.
    QTest::newRow("cross-connect") << Mutate([](Rows &r) {
        r.krait.comm = {2, 1, 0, 5, 4};
    }) << Bytes{{574, 2}, {575, 1}, {576, 0}, {577, 5}, {578, 4}, {579, 0}};
}

// Every image must be exactly 1024 bytes; on a mismatch the message names the offset and both
// bytes in hex.
void TstSettingsImage::image()
{
    QFETCH(Mutate, mutate);
    QFETCH(Bytes, expected);
    Rows rows;
    mutate(rows);
    const QByteArray image = config::buildSettingsImage(rows);
    QCOMPARE(image.size(), 1024);
    for (const auto &[offset, value] : expected)
        QVERIFY2(quint8(image.at(offset)) == value, qPrintable(QString("byte %1 is 0x%2, expected 0x%3")
                                                                   .arg(offset)
                                                                   .arg(quint8(image.at(offset)), 2, 16, QChar('0'))
                                                                   .arg(value, 2, 16, QChar('0'))));
}

// Kit rows in any order must give the same image, so the builder places each row by its board and
// complect fields.
void TstSettingsImage::imageOrderOfRowsDoesNotMatter()
{
    Rows r;
    r.krait.sheet[0] = 11;
    r.krait.sheet[1] = 9;
    vdb::KitRow p1 = kit(1, 1), p2 = kit(1, 2), e1 = kit(2, 1), e2 = kit(2, 2);
    p1.channelCount = 10;
    p2.channelCount = 4;
    e1.errOut = true;
    r.kits = {p1, p2, e1, e2};
    const QByteArray sorted = config::buildSettingsImage(r);
    r.kits = {e2, p2, e1, p1};
    QCOMPARE(config::buildSettingsImage(r), sorted);
    QCOMPARE(quint8(sorted.at(318 + 8)), quint8(10));   // port 2 starts after port 1's 10 channels
    QCOMPARE(quint8(sorted.at(303)), quint8(0xFD));
}

// Creates a fresh database file in a temporary directory, fills one crate through SQL, and checks
// the loaded rows and image against the values inserted.
void TstSettingsImage::loadFromDatabase()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.db");
    QCOMPARE(vdb::createDatabase(file), QString());
    QCOMPARE(vdb::openDatabase("load", file), QString());
    {
        QSqlDatabase db = QSqlDatabase::database("load");
        QCOMPARE(vdb::exec(db, "insert into nets (name) values ('N')"), QString());
        QCOMPARE(
            vdb::exec(db,
                      "insert into kraits (net, serno, name, used1, used2, sheet1, sheet2, crc4en1, res1, "
                      "ctrlused1, ctrlchannel1, filter2, comm1) values (1, ?, 'K', 1, 1, 11, 9, 1, 2, 1, 16, 1, 2)",
                      {"123456"}),
            QString());
        // The crate's generated key is read back so the complect and synch rows can point at it.
        const int krait = int(vdb::scalar(db, "select krait from kraits where serno = ?", {"123456"}));
        QCOMPARE(vdb::exec(db,
                           "insert into complects (krait, board, complect, channelcount, mode) values (?, 1, 2, 6, 1)",
                           {krait}),
                 QString());
        QCOMPARE(vdb::exec(db, "insert into complects (krait, board, complect, channelcount) values (?, 1, 1, 9)",
                           {krait}),
                 QString());
        QCOMPARE(vdb::exec(db, "insert into complects (krait, board, complect, errout) values (?, 2, 1, 0)", {krait}),
                 QString());
        QCOMPARE(vdb::exec(db, "insert into synch (krait, orderlaw, source) values (?, 2, 9), (?, 1, 6)",
                           {krait, krait}),
                 QString());

        // The complects are inserted as 2, 1 for board 1, then board 2, yet must load ascending.
        vdb::CrateSettingsRows rows;
        QCOMPARE(vdb::loadCrateSettings(db, "123456", &rows), QString());
        QCOMPARE(rows.krait.krait, krait);
        QCOMPARE(rows.kits.size(), 3);
        QCOMPARE(rows.kits.at(0).complect, 1);   // ascending order from the database
        const QByteArray image = config::buildSettingsImage(rows);
        // Worked values from the inserts: used1 and used2 give 0x03. The synch rows (order 1,
        // source 6) and (order 2, source 9) give 5 and 8, and crc4en1 alone clears bit 0 of 0x1F
        // to 0x1E.
        QCOMPARE(quint8(image.at(0)), quint8(0x03));
        QCOMPARE(quint8(image.at(5)), quint8(5));
        QCOMPARE(quint8(image.at(6)), quint8(8));
        QCOMPARE(quint8(image.at(13)), quint8(11));
        QCOMPARE(quint8(image.at(286)), quint8(16));
        QCOMPARE(quint8(image.at(291)), quint8(0x1E));
        QCOMPARE(quint8(image.at(293)), quint8(0x02));
        // res1 = 2 is written as 1, and board 2 complect 1 with errout 0 clears bit 0 of 303
        // (0xFE).
        QCOMPARE(quint8(image.at(297)), quint8(1));
        QCOMPARE(quint8(image.at(303)), quint8(0xFE));
        // Complect 1 has 9 channels (0x20|9 = 0x29 at 319), so port 2's record at 326 starts at 9.
        // Its mode flag set gives 0x41 two bytes later.
        QCOMPARE(quint8(image.at(319)), quint8(0x29));
        QCOMPARE(quint8(image.at(326)), quint8(9));
        QCOMPARE(quint8(image.at(328)), quint8(0x41));
        QCOMPARE(quint8(image.at(574)), quint8(2));

        // An unknown serial gives a non-empty error that includes the serial asked for.
        const QString err = vdb::loadCrateSettings(db, "999999", &rows);
        QVERIFY(err.contains("999999"));
        // A serial number that looks like SQL is only a value.
        QVERIFY(!vdb::loadCrateSettings(db, "' or 1=1 --", &rows).isEmpty());
    }
    vdb::closeDatabase("load");
}

// Images are all-zero except for the given bytes; each case reads one field family back into a
// list of ints.
void TstSettingsImage::readBack_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVector<int>>("expected");   // trunks 1..5 or slots 1..16

    auto image = [](QVector<QPair<int, int>> bytes) {
        QByteArray im(1024, '\0');
        for (const auto &[o, v] : bytes)
            im[o] = char(v);
        return im;
    };
    QTest::newRow("Data16ch written sense") << image({{285, 0x01}}) << "data16ch" << QVector<int>{1, 0, 0, 0, 0};
    QTest::newRow("CRC-4 off bit for trunk 1") << image({{291, 0x01}}) << "crc4en" << QVector<int>{0, 1, 1, 1, 1};
    QTest::newRow("used") << image({{0, 0x1A}}) << "used" << QVector<int>{0, 1, 0, 1, 1};
    QTest::newRow("cerr") << image({{4, 0x04}}) << "cerr" << QVector<int>{0, 0, 1, 0, 0};
    QTest::newRow("sheet 1 = 11") << image({{13, 0x0B}}) << "sheet"
                                  << QVector<int>{11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Bytes 232.. are read back as 1000 plus their low byte (233 becomes 1001, 237 becomes 1005),
    // while ordinary type bytes such as 6 and 11 come back unchanged.
    QTest::newRow("slot markers") << image({{13, 6}, {14, 232}, {15, 233}, {16, 234}, {17, 11}, {18, 235}, {19, 237}})
                                  << "sheet"
                                  << QVector<int>{6, 1000, 1001, 1002, 11, 1003, 1005, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("filters") << image({{293, 0x09}, {296, 0x0F}}) << "filter"
                             << QVector<int>{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
}

// Picks the decoded array named by the field column and flattens it to ints for one comparison; an
// unknown name leaves the list empty.
void TstSettingsImage::readBack()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, field);
    QFETCH(QVector<int>, expected);
    const vdb::ReadBackRow r = config::decodeReadBack(image);
    QVector<int> got;
    auto take = [&got](const auto &arr) {
        for (const auto &v : arr)
            got << int(v);
    };
    if (field == "data16ch")
        take(r.data16ch);
    else if (field == "crc4en")
        take(r.crc4En);
    else if (field == "used")
        take(r.used);
    else if (field == "cerr")
        take(r.cErr);
    else if (field == "sheet")
        take(r.sheet);
    else if (field == "filter")
        take(r.filter);
    QCOMPARE(got, expected);
}

// Round trip: every field the image stores must decode to the value written.
void TstSettingsImage::writeThenReadBackKeepsRow()
{
    Rows r;
    r.krait.used = {true, true, false, true, true};
    r.krait.mode = {false, true, false, true, false};
    r.krait.err = {true, false, true, false, true};
    r.krait.sErr = {false, false, true, true, false};
    // Control-error flags are set only where the control channel is used, because the builder
    // drops the others and the round trip would then differ.
    r.krait.ctrlUsed = {true, false, false, true, false};
    r.krait.cErr = {true, false, false, true, false};
    r.krait.data16ch = {false, true, true, false, false};
    r.krait.crc4En = {true, false, true, false, true};
    r.krait.crc4Err = {true, false, false, false, true};
    // Includes markers 1000..1004, whose low bytes must decode back to the full values.
    r.krait.sheet = {11, 1003, 1004, 0, 6, 1000, 1001, 1002, 9, 10, 1, 2, 3, 4, 5, 8};
    r.krait.filter = {true, false, true,  true,  false, false, false, true,
                      true, false, false, false, false, true,  false, true};
    const vdb::ReadBackRow back = config::decodeReadBack(config::buildSettingsImage(r));
    QCOMPARE(back.used, r.krait.used);
    QCOMPARE(back.mode, r.krait.mode);
    QCOMPARE(back.err, r.krait.err);
    QCOMPARE(back.sErr, r.krait.sErr);
    QCOMPARE(back.cErr, r.krait.cErr);
    QCOMPARE(back.data16ch, r.krait.data16ch);
    QCOMPARE(back.crc4En, r.krait.crc4En);
    QCOMPARE(back.crc4Err, r.krait.crc4Err);
    QCOMPARE(back.sheet, r.krait.sheet);
    QCOMPARE(back.filter, r.krait.filter);
}

// Expected bytes are the four parts in text order.
void TstSettingsImage::address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << "192.168.1.20" << true << QByteArray("\xC0\xA8\x01\x14", 4);
    QTest::newRow("256") << "192.168.1.256" << false << QByteArray();
    QTest::newRow("three parts") << "10.0.0" << false << QByteArray();
    QTest::newRow("five parts") << "10.0.0.1.5" << false << QByteArray();
    // Leading zeros are accepted and read as decimal.
    QTest::newRow("leading zeros") << "010.000.000.001" << true << QByteArray("\x0A\x00\x00\x01", 4);
    QTest::newRow("empty part") << "10..0.1" << false << QByteArray();
    QTest::newRow("letters") << "10.0.a.1" << false << QByteArray();
    QTest::newRow("negative") << "10.0.-1.1" << false << QByteArray();
    QTest::newRow("empty") << "" << false << QByteArray();
    QTest::newRow("all 255") << "255.255.255.255" << true << QByteArray("\xFF\xFF\xFF\xFF", 4);
}

// parseAddress yields an optional four-byte array; the bytes are compared only when it parsed.
void TstSettingsImage::address()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    const auto a = config::parseAddress(text);
    QCOMPARE(a.has_value(), valid);
    if (a)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(a->data()), 4), bytes);
}

// The empty message means all three fields are valid.
void TstSettingsImage::ethernetCheckOrder_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("gate");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("message");
    QTest::newRow("all valid") << "10.0.0.2"
                               << "10.0.0.1"
                               << "255.255.255.0"
                               << "";
    // Only the first invalid field is reported: the IP is checked first, then the gateway, then
    // the mask, so later bad fields are not mentioned.
    QTest::newRow("bad ip first") << "192.168.1.256"
                                  << "x"
                                  << "y"
                                  << "Неверно задан IP адрес!";
    QTest::newRow("bad gateway") << "10.0.0.2"
                                 << "10.0.0"
                                 << "y"
                                 << "Неверно задан шлюз!";
    QTest::newRow("bad mask only") << "10.0.0.2"
                                   << "10.0.0.1"
                                   << "255.255.255.0.0"
                                   << "Неверно задана маска подсети!";
}

// Command data must be empty exactly when the check reports an error.
void TstSettingsImage::ethernetCheckOrder()
{
    QFETCH(QString, ip);
    QFETCH(QString, gate);
    QFETCH(QString, mask);
    QFETCH(QString, message);
    QCOMPARE(config::checkEthernet(ip, gate, mask), message);
    QCOMPARE(config::ethernetCommandData(ip, gate, mask, 1).isEmpty(), !message.isEmpty());
}

// The payload is IP, gateway and mask, 4 bytes each, then the port as two big-endian bytes: 45678
// = 0xB2*256 + 0x6E.
void TstSettingsImage::ethernetData()
{
    const QByteArray d = config::ethernetCommandData("192.168.1.20", "192.168.1.1", "255.255.255.0", 45678);
    QCOMPARE(d.toHex(' '), QByteArray("c0 a8 01 14 c0 a8 01 01 ff ff ff 00 b2 6e"));
    // A port above 65535 gives empty data, while 0 is accepted and written as two zero bytes.
    QCOMPARE(config::ethernetCommandData("1.2.3.4", "1.2.3.4", "1.2.3.4", 65536), QByteArray());
    QCOMPARE(config::ethernetCommandData("1.2.3.4", "1.2.3.4", "1.2.3.4", 0).right(2), QByteArray(2, '\0'));
}

// Sheet and parent arrays are built by slot number (1-based) from an all-zero base.
void TstSettingsImage::capacity_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QVector<int>>("sheets");    // 16 values
    QTest::addColumn<QVector<int>>("parents");   // 16 values
    QTest::addColumn<int>("capacity");
    QVector<int> zero(16, 0);
    auto with = [](QVector<int> v, QVector<QPair<int, int>> set) {
        for (const auto &[slot, value] : set)
            v[slot - 1] = value;
        return v;
    };
    // Capacity grows by 8 per usable slot. Slot 5 itself, empty slot 6 and slot 7's marker (whose
    // parent is slot 5) make 24; busy slot 8 ends the run.
    QTest::newRow("slot 5, 6 empty, 7 own marker, 8 busy")
        << 6 << 5 << with(zero, {{5, 6}, {7, 1001}, {8, 1}}) << with(zero, {{7, 5}}) << 24;
    QTest::newRow("group free") << 11 << 1 << with(zero, {{1, 11}}) << zero << 31;
    QTest::newRow("first taken") << 11 << 2 << with(zero, {{2, 11}, {3, 1}}) << zero << 8;
    // After slot 4 the walk continues at slot 1, whose marker belongs to slot 4 (+8), and stops at
    // busy slot 2, giving 16.
    QTest::newRow("cyclic after slot 4") << 6 << 4 << with(zero, {{4, 6}, {1, 1000}, {2, 1}}) << with(zero, {{1, 4}})
                                         << 16;
    // A marker whose parent is another slot counts as busy, leaving only the board's own 8.
    QTest::newRow("marker of another board")
        << 6 << 9 << with(zero, {{9, 6}, {10, 1000}}) << with(zero, {{10, 13}}) << 8;
    // A type-11 board counts only markers 1003..1005 as its own, so a 1000 marker stops it at 8.
    // With three such markers the four slots give 31 rather than 32.
    QTest::newRow("type-6 marker on a two-port board")
        << 11 << 13 << with(zero, {{13, 11}, {14, 1000}}) << with(zero, {{14, 13}}) << 8;
    QTest::newRow("two-port markers") << 11 << 13 << with(zero, {{13, 11}, {14, 1003}, {15, 1004}, {16, 1005}})
                                      << with(zero, {{14, 13}, {15, 13}, {16, 13}}) << 31;
}

void TstSettingsImage::capacity()
{
    QFETCH(int, type);
    QFETCH(int, slot);
    QFETCH(QVector<int>, sheets);
    QFETCH(QVector<int>, parents);
    QFETCH(int, capacity);
    // Copies the 16-value columns into the fixed arrays the function takes.
    std::array<int, 16> s{}, p{};
    std::copy(sheets.begin(), sheets.end(), s.begin());
    std::copy(parents.begin(), parents.end(), p.begin());
    QCOMPARE(config::wideBoardCapacity(type, slot, s, p), capacity);
}

// The list always starts with "---", followed by 1 up to the first argument minus the second (31 -
// 20 = 11). When the second is not smaller, only "---" is left.
void TstSettingsImage::portChannelItems()
{
    QStringList expected{"---"};
    for (int i = 1; i <= 11; ++i)
        expected << QString::number(i);
    QCOMPARE(config::portChannelItems(31, 20), expected);
    QCOMPARE(config::portChannelItems(8, 8), QStringList{"---"});
    QCOMPARE(config::portChannelItems(8, 12), QStringList{"---"});
}

// Columns are per trunk 1..5; "---" marks an empty cell.
void TstSettingsImage::reserveCells_data()
{
    QTest::addColumn<QVector<int>>("used");
    QTest::addColumn<QVector<int>>("res");
    QTest::addColumn<QStringList>("trunk");
    QTest::addColumn<QStringList>("reserve");
    // Trunk 3 is trunk 1's reserve, so its own trunk cell shows "---". Used trunk 2 with no
    // reserve still shows its number.
    QTest::newRow("Res1 = 3") << QVector<int>{1, 1, 1, 0, 0} << QVector<int>{3, 0, 0, 0, 0}
                              << QStringList{"1", "2", "---", "---", "---"}
                              << QStringList{"3", "---", "---", "---", "---"};
    QTest::newRow("Res4 = 2") << QVector<int>{0, 1, 0, 1, 0} << QVector<int>{0, 0, 0, 2, 0}
                              << QStringList{"---", "---", "---", "4", "---"}
                              << QStringList{"---", "---", "---", "2", "---"};
    // A reserve set on an unused trunk shows nothing in either column.
    QTest::newRow("reserve set on an unused trunk")
        << QVector<int>{1, 0, 0, 0, 0} << QVector<int>{0, 1, 0, 0, 0} << QStringList{"1", "---", "---", "---", "---"}
        << QStringList{"---", "---", "---", "---", "---"};
    QTest::newRow("all used, two pairs") << QVector<int>{1, 1, 1, 1, 1} << QVector<int>{2, 0, 0, 5, 0}
                                         << QStringList{"1", "---", "3", "4", "---"}
                                         << QStringList{"2", "---", "---", "5", "---"};
}

void TstSettingsImage::reserveCells()
{
    QFETCH(QVector<int>, used);
    QFETCH(QVector<int>, res);
    QFETCH(QStringList, trunk);
    QFETCH(QStringList, reserve);
    std::array<bool, 5> u{};
    std::array<int, 5> r{};
    for (int i = 0; i < 5; ++i) {
        u[size_t(i)] = used[i];
        r[size_t(i)] = res[i];
    }
    // Both cell arrays are turned into string lists for comparison.
    const config::ReserveCells c = config::fillReserveCells(u, r);
    QCOMPARE(QStringList(c.trunk.begin(), c.trunk.end()), trunk);
    QCOMPARE(QStringList(c.reserve.begin(), c.reserve.end()), reserve);
}

// Choice lists always begin with 0 (no reserve).
void TstSettingsImage::reserveChoices()
{
    const std::array<bool, 5> used{true, true, true, true, false};
    std::array<int, 5> res{3, 0, 0, 0, 0};
    const std::array<bool, 5> noMatrix{};
    // Trunk 3 serves trunk 1: not offered to trunk 2; trunk 5 is unused; trunk 1 has a reserve.
    QCOMPARE(config::reserveChoices(2, used, res, noMatrix), (QVector<int>{0, 4}));
    // The current choice stays listed.
    QCOMPARE(config::reserveChoices(1, used, res, noMatrix), (QVector<int>{0, 2, 3, 4}));
    // Only a trunk named in some reserve entry counts as a reserve: trunk 3 is, trunk 1 is not.
    QVERIFY(config::trunkIsReserve(3, res));
    QVERIFY(!config::trunkIsReserve(1, res));
    // A trunk with matrix channels is not offered.
    QCOMPARE(config::reserveChoices(2, used, res, {false, false, false, true, false}), (QVector<int>{0}));
}

// Reply byte 5 + n - 1 is trunk n's reserve state, as the inline notes show.
void TstSettingsImage::reserveColours()
{
    using C = config::CellColour;
    const config::ReserveCells cells = config::fillReserveCells({true, true, true, false, false}, {3, 0, 0, 0, 0});
    // A trunk on its reserve colours its trunk cell Alarm and its reserve cell Normal; a trunk
    // without a reserve has a Normal trunk cell and a Neutral reserve cell.
    QByteArray reply(10, '\0');
    reply[5] = 1;   // trunk 1 on its reserve
    reply[7] = 1;   // trunk 3 reads "---": keeps its colour
    config::ReserveColours c = config::reserveColours(cells, false, reply);
    QCOMPARE(c.trunk[0], C::Alarm);
    QCOMPARE(c.reserve[0], C::Normal);
    QCOMPARE(c.trunk[1], C::Normal);
    QCOMPARE(c.reserve[1], C::Neutral);
    QCOMPARE(c.trunk[2], C::Neutral);
    QCOMPARE(c.reserve[2], C::Neutral);
    // With the flag argument true, the same reply leaves both of trunk 1's cells Neutral.
    c = config::reserveColours(cells, true, reply);
    QCOMPARE(c.trunk[0], C::Neutral);
    QCOMPARE(c.reserve[0], C::Neutral);
}

// Pairings are symmetric in the grid: comm {0,3,2,5,4} marks both g[1][2] and g[2][1].
void TstSettingsImage::crossGrid()
{
    const std::array<bool, 5> used{true, true, true, true, true};
    config::CrossGrid g = config::crossGridFromComm({0, 3, 2, 5, 4}, used);
    QVERIFY(g[1][2] && g[2][1] && g[3][4] && g[4][3]);
    // Switching a pair on drops each trunk's earlier partner, so comm keeps only the new pairing
    // in both directions.
    config::crossGridToggle(g, 2, 4, true);
    QCOMPARE(config::commFromCrossGrid(g), (std::array<int, 5>{0, 4, 0, 2, 0}));
    // Switching the pair off from the other end clears both directions.
    config::crossGridToggle(g, 4, 2, false);
    QCOMPARE(config::commFromCrossGrid(g), (std::array<int, 5>{0, 0, 0, 0, 0}));
    // An unused trunk's pairing is not shown.
    g = config::crossGridFromComm({2, 1, 0, 0, 0}, {true, false, true, true, true});
    QCOMPARE(config::commFromCrossGrid(g), (std::array<int, 5>{0, 0, 0, 0, 0}));
}

// Runs the tests without a GUI application object; the moc include below provides the meta-object
// code for the slots.
QTEST_GUILESS_MAIN(TstSettingsImage)
#include "tst_settingsimage.moc"
