/*
 * Examines one firmware image and reports on it as aligned text, a list object in JSON, or a
 * pass/fail record per check. examine opens the image through zr_fw and fills a ZR_IMAGE_REPORT,
 * which text, json and verdict then only format, without touching the file again. When the reader
 * stops early, examine goes on decoding from the same source, so a damaged image can still be
 * listed as far as its key and header allow. checkStates and verifyJson do not use the report:
 * they work from the reader's result code and failure record alone.
 */
#include "zr_image_listing.h"

#include "zr_crypto.h"
#include "zr_fw_source.h"
#include "zr_view_io.h"

#include <QJsonArray>

using namespace zr_fw_layout;
using zr_view_io::printable;

namespace {

// Width counts the digits after "0x" and pads with zeros, so hex(26, 4) gives "0x001a". It is a
// minimum: a longer value is not cut, and width 0 gives the bare digits.
QString hex(quint64 value, int width)
{
    return QStringLiteral("0x%1").arg(value, width, 16, QLatin1Char('0'));
}

// Tells whether the package key can be used after a failed read. Failing at one of these three
// checks means the key was not established; a failure at a later one, such as the header CRC,
// leaves it usable for decoding the header and heads.
bool keyFromTail(ZR_FW_CHECK check)
{
    return check != ZR_FW_CHECK::ImageTooShort && check != ZR_FW_CHECK::TailMarker
           && check != ZR_FW_CHECK::TailKeyCrc;
}

// Builds the free-running last column of the text table. The reserve test comes first and returns,
// so one head never shows both forms; json tests the two kinds independently.
QString details(const ZR_FW_HEAD_VIEW &head)
{
    if (isReserveType(head.type)) {
        return QStringLiteral("reserve address=%1 size=%2 name=\"%3\"")
            .arg(hex(head.reserveAddress, 8), hex(head.reserveSize, 8), printable(head.reserveName));
    }
    if (isExtendedType(head.type)) {
        QStringList parameters;
        // Width 0 keeps the list short: parameters 16 and 0 come out as "0x10,0x0".
        for (quint32 parameter : head.parameters)
            parameters << hex(parameter, 0);
        return QStringLiteral("parameters=%1 text=\"%2\"").arg(parameters.join(QLatin1Char(',')), printable(head.text));
    }
    // An empty cell for plain items; text() cuts the blanks that this leaves at the end of the
    // row.
    return QString();
}

} // namespace

namespace zr_image_listing {

// Fills the report in stages and returns early at the first stage whose basis is missing: no
// source, no key, no header. Path, result, failure and message are set in every case, so the
// formatters must look at keyKnown and hasHeader before using the later fields.
ZR_IMAGE_REPORT examine(zr_fw &fw, const QString &qsPath)
{
    ZR_IMAGE_REPORT report;
    report.path = qsPath;
    report.result = fw.openImage(qsPath);
    // The heads are sound: every data CRC is checked now, as the reader of
    // a whole image in memory would.
    if (report.result == 0)
        report.result = fw.verifyData();
    // Taken after both openImage and verifyData, since either of them may be the call that failed.
    report.failure = fw.readFailure();
    report.message = fw.errorText();
    // Holding the shared pointer keeps the source alive for all the reads below.
    const QSharedPointer<ZR_FW_SOURCE> source = fw.imageSource();
    if (!source)
        return report;
    report.fileSize = source->size();
    // An accepted image has its key by definition; otherwise the failed check decides. The key is
    // needed by readHeader and readHead, so nothing past the file size is reported without it.
    report.keyKnown = report.result == 0 || keyFromTail(report.failure.check);
    if (!report.keyKnown)
        return report;

    // What the reader decoded is shown as it is; only where it stopped at a
    // failed check are the remaining fields decoded here, once, from the
    // same open file.
    const ZR_FW_DECODE &decoded = fw.decoded();
    report.packageKey = fw.packageKey();
    report.magic = readText(fw.tailInfo(), TailMagicOffset, TailMagicSize);
    report.hasHeader = decoded.hasHeader;
    report.header = decoded.header;
    // Reads from the start of the image into an array that owns its copy. A read that yields no
    // pointer becomes an empty array.
    auto readBytes = [&](qint64 length) {
        const char *bytes = source->read(0, length);
        return bytes ? QByteArray(bytes, int(length)) : QByteArray();
    };
    // Runs only when the reader itself got no header. The size test comes first, so a file shorter
    // than a header is never asked for HeaderSize bytes.
    if (!report.hasHeader && report.fileSize >= HeaderSize)
        report.hasHeader = zr_fw_head_table::readHeader(readBytes(HeaderSize), report.packageKey, report.header);
    if (!report.hasHeader)
        return report;

    // The head count comes from the image and may promise more than the file holds, so the end of
    // the table is compared with the real file size before the table is used.
    const qint64 tableEnd = zr_fw_head_table::tableEnd(report.header.headCount);
    report.tableInside = tableEnd <= report.fileSize;
    // Reads no further than the file goes: a table that should end at 5000 in a file of 3000 bytes
    // gives 3000 bytes, from which the leading heads can still be decoded.
    const QByteArray table = readBytes(qMin(tableEnd, report.fileSize));
    // The CRC covers the heads only, from the end of the header to the end of the table. It stays
    // uncomputed when the table is cut short, which is why text and json test tableInside before
    // comparing.
    if (decoded.tableChecked)
        report.computedTableCrc = decoded.computedTableCrc;
    else if (report.tableInside)
        report.computedTableCrc = zr_crypto::crc16(table.constData() + HeaderSize, tableEnd - HeaderSize);

    // Heads the reader already decoded are taken over by index, and the rest are decoded from the
    // table bytes. With 10 heads of which the reader reached 4, indexes 0 to 3 are copied and 4 to
    // 9 are read here.
    for (int i = 0; i < report.header.headCount; ++i) {
        ZR_IMAGE_REPORT::Head head;
        bool crcComputed = false;
        if (i < decoded.heads.size()) {
            const ZR_FW_DECODED_HEAD &known = decoded.heads.at(i);
            head.view = known.view;
            head.dataInside = known.dataInside;
            head.computedDataCrc = known.computedDataCrc;
            crcComputed = known.crcComputed;
        } else {
            // The first head that cannot be read ends the loop, so report.heads may hold fewer
            // entries than headCount; text() prints the difference.
            if (!zr_fw_head_table::readHead(table, report.packageKey, i, head.view))
                break;
            head.dataInside = zr_fw_head_table::dataInside(head.view, report.fileSize);
        }
        // The data is read for a CRC only when it lies wholly inside the file and the reader has
        // not computed the CRC already, so no item is summed twice by this loop.
        if (head.dataInside && !crcComputed)
            zr_fw_head_table::computeDataCrc(*source, head.view, head.computedDataCrc);
        report.heads.append(head);
    }
    return report;
}

// The closing line of text(). The values go into one arg call, which fills all places in a single
// pass, so a path that contains "%2" is not itself expanded.
QString verdict(const ZR_IMAGE_REPORT &report)
{
    if (report.result == 0) {
        return QStringLiteral("OK: %1: %2 file heads, %3 bytes")
            .arg(report.path, QString::number(report.header.headCount), QString::number(report.fileSize));
    }
    // Gives both the check name and the numeric code, the same pair that json() stores under
    // "result".
    return QStringLiteral("FAILED: %1: %2 [check %3, code %4]")
        .arg(report.path, printable(report.message),
             QLatin1String(zr_fw_head_table::checkName(report.failure.check)), QString::number(report.result));
}

// Lays out the report as labelled fields, then one table row per head, then the verdict. Without a
// key or a header only the path, the size and the verdict are printed.
QString text(const ZR_IMAGE_REPORT &report)
{
    QString out;
    // The label with its colon is padded to 13 characters and followed by a blank, so values line
    // up as long as a label has at most 12 characters.
    auto field = [&out](const QString &label, const QString &value) {
        out += (label + QLatin1Char(':')).leftJustified(13) + QLatin1Char(' ') + value + QLatin1Char('\n');
    };
    field(QStringLiteral("File"), report.path);
    field(QStringLiteral("File size"), QString::number(report.fileSize));
    if (!report.keyKnown || !report.hasHeader) {
        out += verdict(report) + QLatin1Char('\n');
        return out;
    }
    const ZR_FW_HEADER_VIEW &header = report.header;
    field(QStringLiteral("Chip name"), QLatin1Char('"') + printable(header.chipName) + QLatin1Char('"'));
    field(QStringLiteral("Version"), QString::number(header.version));
    field(QStringLiteral("Alignment"), QString::number(header.alignment));
    field(QStringLiteral("Image size"), QString::number(header.imageSize));
    field(QStringLiteral("Head count"), QString::number(header.headCount));
    field(QStringLiteral("Magic"), QLatin1Char('"') + printable(report.magic) + QLatin1Char('"'));
    field(QStringLiteral("Package key"), hex(report.packageKey, 4));
    field(QStringLiteral("Header CRC"),
          hex(header.headerCrc, 4) + (header.headerCrc == header.computedHeaderCrc
                                          ? QStringLiteral(" ok")
                                          : QStringLiteral(" BAD (computed %1)").arg(hex(header.computedHeaderCrc, 4))));
    // The three outcomes are tested in this order because a table that reaches past the end has no
    // computed CRC to compare with.
    QString tableCrc = hex(header.tableCrc, 4);
    if (!report.tableInside)
        tableCrc += QStringLiteral(" (table reaches past the end)");
    else if (report.computedTableCrc == header.tableCrc)
        tableCrc += QStringLiteral(" ok");
    else
        tableCrc += QStringLiteral(" BAD (computed %1)").arg(hex(report.computedTableCrc, 4));
    field(QStringLiteral("Table CRC"), tableCrc);
    out += QLatin1Char('\n');

    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("Index"), QStringLiteral("Type"), QStringLiteral("Name"),
                        QStringLiteral("Offset"), QStringLiteral("Size"), QStringLiteral("Stored"),
                        QStringLiteral("Scrambled"), QStringLiteral("Data CRC"), QStringLiteral("Details")};
    for (const ZR_IMAGE_REPORT::Head &head : report.heads) {
        const ZR_FW_HEAD_VIEW &view = head.view;
        // As with the table CRC, "outside" is decided first: for such data no CRC was computed
        // here.
        QString crc = hex(view.dataCrc, 4);
        if (!head.dataInside)
            crc += QStringLiteral(" outside");
        else if (head.crcMatches())
            crc += QStringLiteral(" ok");
        else
            crc += QStringLiteral(" BAD(%1)").arg(hex(head.computedDataCrc, 4));
        // A run size of zero marks an unscrambled item. Otherwise the cell reads offset+size, so a
        // run of 512 bytes at offset 0 shows as "0+512".
        const QString scrambled = view.scrambleSize == 0
                                      ? QStringLiteral("plain")
                                      : QStringLiteral("%1+%2").arg(QString::number(view.scrambleOffset), QString::number(view.scrambleSize));
        rows << QStringList{QString::number(view.index), QString::number(view.type),
                            QLatin1Char('"') + printable(view.name) + QLatin1Char('"'), hex(view.offset, 8),
                            QString::number(view.size), QString::number(view.storedSize), scrambled, crc,
                            details(view)};
    }
    // Numbers right-aligned, texts left-aligned; the last column runs free.
    const QList<bool> rightAligned{true, true, false, false, true, true, false, false, false};
    // The heading row is measured with the others, so a column is never narrower than its title.
    QVector<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], row.at(c).size());
    }
    for (const QStringList &row : rows) {
        QStringList cells;
        // Stops before the last column, which is appended unpadded below.
        for (int c = 0; c < row.size() - 1; ++c)
            cells << (rightAligned.at(c) ? row.at(c).rightJustified(widths[c]) : row.at(c).leftJustified(widths[c]));
        cells << row.last();
        QString line = cells.join(QStringLiteral("  "));
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    // With a head count of 10 and 7 heads decoded, this reports 3 more.
    if (report.heads.size() < header.headCount)
        out += QStringLiteral("(%1 more file heads lie past the end of the image)\n")
                   .arg(header.headCount - report.heads.size());
    out += QLatin1Char('\n') + verdict(report) + QLatin1Char('\n');
    return out;
}

// Derives the state of every check from the single failure the reader kept. Because the checks run
// in a fixed order, those before the failed one passed and those after it did not run. A TableCrc
// failure gives eight passes, one "fail" and three "not-run". A check absent from Order could
// never be shown as failed.
QList<QPair<ZR_FW_CHECK, const char *>> checkStates(int i32Result, const ZR_FW_READ_FAILURE &failure)
{
    // The order in which verify runs them: the tail, the header, the table,
    // every head's place and scrambled run, then every head's data.
    static const ZR_FW_CHECK Order[] = {
        ZR_FW_CHECK::ImageTooShort, ZR_FW_CHECK::TailMarker, ZR_FW_CHECK::TailKeyCrc, ZR_FW_CHECK::TailMagic,
        ZR_FW_CHECK::HeaderCrc,     ZR_FW_CHECK::ImageSize,  ZR_FW_CHECK::Version,    ZR_FW_CHECK::TableRange,
        ZR_FW_CHECK::TableCrc,      ZR_FW_CHECK::HeadRange,  ZR_FW_CHECK::ScrambleRun, ZR_FW_CHECK::DataCrc,
    };
    // A non-zero result with None or ReadError is not tied to a check in the list, so it is kept
    // apart from a failed check.
    const bool failedCheck = i32Result != 0 && failure.check != ZR_FW_CHECK::None
                             && failure.check != ZR_FW_CHECK::ReadError;
    QList<QPair<ZR_FW_CHECK, const char *>> states;
    // Once set, this flag turns every following entry into "not-run". It starts set for an
    // unreadable file and is otherwise set by the failing entry itself.
    bool reached = i32Result != 0 && !failedCheck; // a file that could not be read: nothing ran
    for (const ZR_FW_CHECK check : Order) {
        const char *state = "pass";
        if (reached)
            state = "not-run";
        else if (failedCheck && check == failure.check) {
            state = "fail";
            reached = true;
        }
        states.append({check, state});
    }
    return states;
}

// Builds the verify record. "checks" is written for every result, while "failure" and "message"
// appear only for a non-zero one.
QJsonObject verifyJson(const QString &qsPath, int i32Result, const ZR_FW_READ_FAILURE &failure,
                       const QString &qsMessage)
{
    QJsonArray checks;
    for (const auto &state : checkStates(i32Result, failure)) {
        QJsonObject entry;
        entry.insert(QStringLiteral("check"), QLatin1String(zr_fw_head_table::checkName(state.first)));
        entry.insert(QStringLiteral("result"), QLatin1String(state.second));
        checks.append(entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("schemaVersion"), zr_view_io::JsonSchemaVersion);
    root.insert(QStringLiteral("command"), QStringLiteral("verify"));
    root.insert(QStringLiteral("file"), qsPath);
    root.insert(QStringLiteral("ok"), i32Result == 0);
    root.insert(QStringLiteral("code"), i32Result);
    root.insert(QStringLiteral("checks"), checks);
    if (i32Result != 0) {
        QJsonObject where;
        where.insert(QStringLiteral("check"), QLatin1String(zr_fw_head_table::checkName(failure.check)));
        where.insert(QStringLiteral("headIndex"), failure.headIndex);
        // A negative index means that the failure belongs to no single head, so type and name are
        // left out and not written with meaningless values.
        if (failure.headIndex >= 0) {
            where.insert(QStringLiteral("type"), failure.type);
            where.insert(QStringLiteral("name"), failure.name);
        }
        root.insert(QStringLiteral("failure"), where);
        root.insert(QStringLiteral("message"), qsMessage);
    }
    return root;
}

// Carries the same report as text() for programs. The result is written before the early return,
// so even an image without a usable key or header tells why it was refused.
QJsonObject json(const ZR_IMAGE_REPORT &report)
{
    QJsonObject root;
    root.insert(QStringLiteral("schemaVersion"), zr_view_io::JsonSchemaVersion);
    root.insert(QStringLiteral("command"), QStringLiteral("list"));
    root.insert(QStringLiteral("file"), report.path);
    root.insert(QStringLiteral("fileSize"), zr_view_io::jsonNumber(quint64(report.fileSize)));
    root.insert(QStringLiteral("accepted"), report.result == 0);
    QJsonObject result;
    result.insert(QStringLiteral("code"), report.result);
    result.insert(QStringLiteral("check"), QLatin1String(zr_fw_head_table::checkName(report.failure.check)));
    result.insert(QStringLiteral("headIndex"), report.failure.headIndex);
    result.insert(QStringLiteral("message"), report.message);
    root.insert(QStringLiteral("result"), result);
    if (!report.keyKnown || !report.hasHeader)
        return root;

    root.insert(QStringLiteral("magic"), report.magic);
    root.insert(QStringLiteral("packageKey"), report.packageKey);
    const ZR_FW_HEADER_VIEW &header = report.header;
    QJsonObject jsonHeader;
    jsonHeader.insert(QStringLiteral("chipName"), header.chipName);
    jsonHeader.insert(QStringLiteral("version"), header.version);
    jsonHeader.insert(QStringLiteral("alignment"), header.alignment);
    jsonHeader.insert(QStringLiteral("imageSize"), zr_view_io::jsonNumber(header.imageSize));
    jsonHeader.insert(QStringLiteral("headCount"), header.headCount);
    jsonHeader.insert(QStringLiteral("headerCrc"), header.headerCrc);
    jsonHeader.insert(QStringLiteral("headerCrcMatches"), header.headerCrc == header.computedHeaderCrc);
    jsonHeader.insert(QStringLiteral("tableCrc"), header.tableCrc);
    // Three-valued: true or false when the whole table lies in the file, null when there was
    // nothing to compare. A reader must not take null for a mismatch.
    jsonHeader.insert(QStringLiteral("tableCrcMatches"),
                      report.tableInside ? QJsonValue(report.computedTableCrc == header.tableCrc) : QJsonValue());
    root.insert(QStringLiteral("header"), jsonHeader);

    // Holds only the heads that could be decoded, so its length may be below header.headCount.
    QJsonArray heads;
    for (const ZR_IMAGE_REPORT::Head &head : report.heads) {
        const ZR_FW_HEAD_VIEW &view = head.view;
        QJsonObject item;
        item.insert(QStringLiteral("index"), view.index);
        item.insert(QStringLiteral("type"), view.type);
        // Passes the stored bytes along with the decoded text, as is done for the reserve name and
        // the extended text below.
        zr_view_io::insertStoredText(item, QStringLiteral("name"), view.name, view.nameBytes);
        item.insert(QStringLiteral("offset"), zr_view_io::jsonNumber(view.offset));
        item.insert(QStringLiteral("size"), zr_view_io::jsonNumber(view.size));
        item.insert(QStringLiteral("storedSize"), zr_view_io::jsonNumber(view.storedSize));
        item.insert(QStringLiteral("scrambleOffset"), zr_view_io::jsonNumber(view.scrambleOffset));
        item.insert(QStringLiteral("scrambleSize"), zr_view_io::jsonNumber(view.scrambleSize));
        item.insert(QStringLiteral("plain"), view.scrambleSize == 0);
        item.insert(QStringLiteral("dataCrc"), view.dataCrc);
        // Written beside dataCrcMatches so that data lying outside the file can be told from data
        // whose CRC differs.
        item.insert(QStringLiteral("dataInside"), head.dataInside);
        item.insert(QStringLiteral("dataCrcMatches"), head.crcMatches());
        if (isReserveType(view.type)) {
            item.insert(QStringLiteral("reserveAddress"), zr_view_io::jsonNumber(view.reserveAddress));
            item.insert(QStringLiteral("reserveSize"), zr_view_io::jsonNumber(view.reserveSize));
            zr_view_io::insertStoredText(item, QStringLiteral("reserveName"), view.reserveName, view.reserveNameBytes);
        }
        if (isExtendedType(view.type)) {
            QJsonArray parameters;
            for (quint32 parameter : view.parameters)
                parameters.append(zr_view_io::jsonNumber(parameter));
            item.insert(QStringLiteral("parameters"), parameters);
            zr_view_io::insertStoredText(item, QStringLiteral("text"), view.text, view.textBytes);
        }
        heads.append(item);
    }
    root.insert(QStringLiteral("heads"), heads);
    return root;
}

} // namespace zr_image_listing
