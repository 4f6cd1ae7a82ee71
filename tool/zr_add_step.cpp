#include "zr_add_step.h"

#include "zr_fw.h"
#include "zr_fw_layout.h"

QString ZR_ADD_STEP::versionItemName(const QString &qsName)
{
    const QByteArray utf8 = (QStringLiteral("v_") + qsName).toUtf8();
    return QString::fromUtf8(utf8.constData(), zr_fw_layout::utf8CutLength(utf8, zr_fw_layout::HeadNameSize));
}

int ZR_ADD_STEP::apply(zr_fw &fw, Stage *stage) const
{
    if (stage)
        *stage = Stage::None;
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
    if (!versionData.isEmpty())
        fw.setFileItem(zr_fw_layout::TypeVersion, versionItemName(name), versionData, 0, false);
    const int added = type == zr_fw_layout::TypeReserve
                          ? fw.addReserveFileItem(name, data, reserveName, reserveAddress, reserveSize)
                          : fw.addFileItem(int(type), name, data, 0);
    if (added != 0) {
        if (stage)
            *stage = Stage::Add;
        return added;
    }
    fw.setFileItemNoEnc(type, name, noEncrypt);
    return 0;
}
