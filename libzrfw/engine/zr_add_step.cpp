/*
 * Adds one file to a firmware image and prepares its bytes beforehand. openData() turns a path or
 * standard input into a ZR_ITEM_DATA range, unwrap() narrows that range to the payload and splits
 * off the version data when the bytes are a container, and apply() puts the result into a zr_fw.
 * The data keeps its source alive through a shared pointer, so file contents can stay out of
 * memory between these steps.
 */
#include "zr_add_step.h"

#include "zr_file.h"
#include "zr_fv.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"
#include "zr_fw_source.h"
#include "zr_output_file.h"
#include "zr_platform_output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString ZR_ADD_STEP::versionItemName(const QString &qsName)
{
    // The cut is made on UTF-8 bytes, not characters: a 16-byte name makes 18 bytes with the
    // prefix before the cut.
    const QByteArray utf8 = (QStringLiteral("v_") + qsName).toUtf8();
    return QString::fromUtf8(utf8.constData(), zr_fw_layout::utf8CutLength(utf8, zr_fw_layout::HeadNameSize));
}

int ZR_ADD_STEP::apply(zr_fw &fw, Stage *stage) const
{
    if (stage)
        *stage = Stage::None;
    // Removal comes first because adding fails when the item exists; if it fails, neither record
    // has been set yet.
    if (overwrite && replaces(type)) {
        const int removed = fw.removeFileItem(type, name);
        if (removed != 0) {
            if (stage)
                *stage = Stage::Remove;
            return removed;
        }
    }
    // "v_" + a long name does not fit the name field. Set the version item
    // under the name it will be stored with, so that adding the file again
    // replaces it instead of piling up copies under the cut name.
    // Both records go to the end of the item list; data that lies in a file
    // is then given to the record just set there.
    auto lastItem = [&fw]() { return zr_fw::ItemPlace{false, fw.fileItemCount() - 1}; };
    if (!versionData.isEmpty()) {
        fw.setFileItem(zr_fw_layout::TypeVersion, versionItemName(name), versionData.bytes, 0, false);
        if (versionData.inFile())
            fw.replaceDataAt(lastItem(), versionData);
    }
    // When this fails, the removal and the version item above have already been made in fw.
    const int added = type == zr_fw_layout::TypeReserve
                          ? fw.addReserveFileItem(name, data.bytes, reserveName, reserveAddress, reserveSize)
                          : fw.addFileItem(int(type), name, data.bytes, 0);
    if (added != 0) {
        if (stage)
            *stage = Stage::Add;
        return added;
    }
    // Must directly follow the add, while the new record is still the last one.
    if (data.inFile())
        fw.replaceDataAt(lastItem(), data);
    fw.setFileItemNoEnc(type, name, noEncrypt);
    return 0;
}

ZR_ADD_STEP::Opened ZR_ADD_STEP::openData(const QString &qsPath, bool bStandardInput, const QString &qsOutput,
                                          ZR_ITEM_DATA &data, QString &qsReason, int *openError)
{
    data.clear();
    QFile file;
    // The comma expression sets the name, then yields the result of open().
    const bool opened = bStandardInput ? ZR_File::openStandardInput(file)
                                       : (file.setFileName(qsPath), file.open(QIODevice::ReadOnly));
    if (!opened) {
        qsReason = file.errorString();
        if (openError)
            *openError = int(file.error());
        return Opened::Failed;
    }
    QSharedPointer<ZR_FW_SOURCE> source;
    // An ordinary empty file also reports size 0 and so is spooled, as is standard input even when
    // it is redirected from a regular file.
    if (!bStandardInput && !file.isSequential() && file.size() > 0) {
        file.close();
        source = ZR_FW_SOURCE::fromFile(qsPath, &qsReason);
    } else {
        // Standard output and devices have no folder of their own to spool beside.
        zr_platform::NodeInfo node;
        // Standard output is ruled out first, so its name is not inspected as a path; a failed
        // inspection also selects the temporary folder.
        const bool beside = !ZR_OutputFile::isStandardOutput(qsOutput) && zr_platform::inspectPath(qsOutput, &node)
                            && node.kind != zr_platform::NodeKind::Other;
        const QString target = beside ? qsOutput : QDir::temp().filePath(QStringLiteral("zr_spool"));
        const QSharedPointer<ZR_SpoolFile> spool(new ZR_SpoolFile);
        switch (spool->spool(file, target, zr_fw::maxImageSize(false), qsReason)) {
        case ZR_SpoolFile::Result::TooLarge:
            return Opened::TooLarge;
        case ZR_SpoolFile::Result::Failed:
            return Opened::Failed;
        case ZR_SpoolFile::Result::Ok:
            break;
        }
        source = ZR_FW_SOURCE::fromSpool(spool, &qsReason);
    }
    if (!source)
        return Opened::Failed;
    // Filled in only once a source exists, so after Failed or TooLarge data is still cleared.
    data.source = source;
    data.size = quint64(source->size());
    data.origin = qsPath;
    return Opened::Ok;
}

void ZR_ADD_STEP::unwrap(ZR_ITEM_DATA &data, ZR_ITEM_DATA &versionData)
{
    versionData.clear();
    zr_fv container;
    if (!data.inFile()) {
        if (container.parse(data.bytes) == 0) {
            versionData = container.versionData();
            data = container.fileData();
        }
        return;
    }
    // Only data that spans its whole source is parsed, because the container's ranges count from
    // the start of the source.
    if (data.offset != 0 || data.size != quint64(data.source->size()) || container.parse(*data.source) != 0)
        return;
    auto rangeOf = [&data](const ZR_FV_RANGE &range) {
        ZR_ITEM_DATA part;
        part.source = data.source;
        part.offset = quint64(range.offset);
        part.size = quint64(range.length);
        // The entry's CRC travels with the range, for checking when the bytes are read later.
        part.hasCrc = true;
        part.crc = range.crc;
        part.origin = data.origin;
        return part;
    };
    // Taken before data is replaced: rangeOf reads data.source, which is gone if the container has
    // no payload entry and data becomes empty.
    if (container.versionRange().found)
        versionData = rangeOf(container.versionRange());
    data = container.fileRange().found ? rangeOf(container.fileRange()) : ZR_ITEM_DATA();
}
